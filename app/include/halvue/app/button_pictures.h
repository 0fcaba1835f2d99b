// The pictures of the owner-drawn buttons, drawn in code so that they stay sharp and need no
// image plug-in. GUI thread (QPixmap).
#pragma once

#include <QPixmap>

namespace halvue {

// Resource ids of the pictures: three per button (normal, pressed, disabled) from 133 on, in
// the order Orth, Desk, Ceil, Ring, Around, Pano, Around4, Z+, Z-.
inline constexpr int kFirstPictureId = 133;
inline constexpr int kLastPictureId = 159;

// The picture with this id; null for an unknown id.
QPixmap ButtonPicture(int resourceId);

// The application icon: a fisheye picture in a lens ring.
QPixmap ApplicationIconPicture(int size);

}  // namespace halvue
