// CSetPathDlg, the "Path" page of the settings dialog: directories and file-name formats of
// recordings and snapshots, the image size and the recording quota.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "halvue/config.h"

class QButtonGroup;
class QLineEdit;

namespace halvue {

// GUI-thread widget; the settings dialog owns it. Nothing typed is checked: the record takes
// whatever the boxes hold.
class CSetPathDlg : public QWidget {
    Q_OBJECT
public:
    // Control ids; they are also the object names of the controls.
    enum ControlId : int {
        kJpegBrowse = 1059,
        kMovieBrowse = 1080,
        kJpegFormat = 1081,
        kJpegDirectory = 1082,
        kMovieFormat = 1083,
        kMovieDirectory = 1084,
        kWidth = 1107,
        kHeight = 1108,
        kMaxSize = 1129,
        kInputSize = 1151,
        kAspectSize = 1152,
        kManualSize = 1153,
    };
    // Longest texts the boxes take: what the record's fields hold with their terminator.
    static constexpr int kDirectoryLength = static_cast<int>(FieldUnits(TextField::kDirectory));
    static constexpr int kFormatLength = static_cast<int>(FieldUnits(TextField::kNameFormat));

    explicit CSetPathDlg(QWidget* parent = nullptr);

    // Fills the controls from `path`.
    void LoadPage(const PathSettings& path);
    // Writes the controls into `path`; fields the page does not show are left alone.
    void SavePage(PathSettings& path) const;

    // The folder browser: title, directory to preselect; returns the chosen directory or an
    // empty text when the user cancelled. Tests replace it. GUI thread.
    std::function<QString(const QString& title, const QString& start)> browseFolder;

    // "..." of the movie (1080) or JPEG (1059) directory.
    void onBrowse(int buttonId);

private:
    void updateSizeBoxes();

    QLineEdit* movieDirectory_ = nullptr;
    QLineEdit* movieFormat_ = nullptr;
    QLineEdit* maxSize_ = nullptr;
    QLineEdit* jpegDirectory_ = nullptr;
    QLineEdit* jpegFormat_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QButtonGroup* sizeMode_ = nullptr;
    // The record LoadPage showed: texts left as they were go back with their exact bytes.
    PathSettings loaded_{};
};

}  // namespace halvue
