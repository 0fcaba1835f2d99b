// Feeds arbitrary bytes as a recording to the AVI reader, the recorded-file list's reading of
// a file and the repair of a file without an index. The bytes live in a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/recorded_file_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const int fd = ::memfd_create("avi", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static std::vector<std::uint8_t> buffer(halvue::kMaxFrameRead);

    {
        halvue::AVIFiler reader;
        reader.SetPath(path);
        if (reader.Open()) {
            const std::int32_t frames = reader.CountFrames();
            for (std::int32_t i : {0, 1, frames / 2, frames - 1, frames}) {
                halvue::AviIndexEntry entry;
                reader.ReadIndexEntry(i, entry);
                std::size_t got = 0;
                reader.ReadFrame(i, buffer, &got);
            }
        }
    }
    halvue::AVIFileElement element;
    halvue::RecordedFileList::ReadFileInfo(element, path);
    // The repair rewrites the memory file; reading it again must hold up as well.
    if (halvue::RepairAviIndex(path) == halvue::AviRepair::kRepaired)
        halvue::RecordedFileList::ReadFileInfo(element, path);
    ::close(fd);
    return 0;
}
