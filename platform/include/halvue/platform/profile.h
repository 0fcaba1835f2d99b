// Reader and writer of private-profile files: "[Section]" lines and "Key=HEX" records, each
// record two hex digits per byte followed by two for a checksum (byte sum mod 256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvue::platform {

// Results of the file routines: 0 success, negative failures.
enum ProfileResult : int {
    kProfileOk = 0,
    kProfileReadError = -1,    // the existing file could not be read (or is implausibly large)
    kProfileWriteError = -2,   // temporary file could not be created, written or synced
    kProfileRenameError = -3,  // the finished file could not replace the old one
    kProfileReadOnly = -4,     // the file is read-only (no write permission for its owner)
    kProfileLockError = -5,    // the lock file beside it could not be created or locked
    kProfileOwnerError = -6,   // the new file could not be given the old file's owner
};

// A short English description of a ProfileResult ("the file is read-only", ...). Thread-safe.
const char* ProfileResultText(int result);

// Receives notices about a saved file that the user should hear of once (a mode that let
// others read it was tightened). The default writes them to standard error. The handler is
// called on the saving thread; set it before saving from several threads.
void SetProfileNoticeHandler(std::function<void(const std::string&)> handler);

// The lock file that serialises writers of `file`: the same path with ".lock" appended.
std::filesystem::path ProfileLockPath(const std::filesystem::path& file);

// An exclusive advisory lock (flock on the lock file beside `file`) held for the object's
// lifetime, so that one read-modify-write of the file by this or another process is never
// interleaved with another. Re-entrant within a process (a thread holding it may take it
// again; other threads of the process wait). Waits without limit. Not copyable.
class ProfileLock {
public:
    explicit ProfileLock(const std::filesystem::path& file);
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;
    // False when the lock file could not be created or locked; the caller is then not
    // protected (the other threads of this process still are).
    bool locked() const { return locked_; }

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
    bool locked_ = false;
};

// Encodes a record as upper-case hex with its checksum byte. Thread-safe.
std::string EncodeProfileRecord(const void* data, size_t size);
// Decodes `text` into exactly `size` bytes; false (and `out` untouched) when the length,
// a digit or the checksum is wrong. Upper- and lower-case digits are accepted. Thread-safe.
bool DecodeProfileRecord(std::string_view text, void* out, size_t size);

// One record to write: section, key and the raw bytes. Owns its bytes.
struct ProfileRecord {
    std::string section;
    std::string key;
    std::vector<uint8_t> bytes;

    ProfileRecord(std::string section_, std::string key_, const void* data, size_t size);
};

// A private-profile file held in memory. Every line that is not touched is written back
// byte for byte (unknown sections and keys, comments, garbage, a UTF-8 byte-order mark).
// A file that starts with the UTF-16LE byte-order mark (FF FE) is read as UTF-16 and written
// back as UTF-16 with its mark.
// Section and key names compare case-insensitively (ASCII); the first of duplicates wins.
// Not thread-safe; owns its text.
class ProfileFile {
public:
    // Parses `text`; never fails.
    static ProfileFile parse(std::string_view text);
    // Reads a file. A missing file gives an empty profile and kProfileOk; a file that exists but
    // cannot be read gives kProfileReadError and leaves `out` empty.
    static int load(const std::filesystem::path& file, ProfileFile& out);

    // Copies the record into `out` when the key exists, holds exactly `size` bytes and its
    // checksum matches; otherwise returns false and leaves `out` untouched.
    bool readStruct(std::string_view section, std::string_view key, void* out, size_t size) const;
    // Raw value text of a key, false when absent.
    bool value(std::string_view section, std::string_view key, std::string& out) const;

    // Sets a record: replaces the value of an existing key in place, else adds the key after
    // the last entry of its section, else appends the section at the end.
    void writeStruct(std::string_view section, std::string_view key, const void* data, size_t size);
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // The whole file text in UTF-8. New lines use the file's line ending (CRLF when it has
    // none yet).
    std::string text() const;
    // The file's bytes: text(), encoded back to UTF-16LE with its mark when it was read so.
    std::string bytes() const;
    bool utf16() const { return utf16_; }
    // Replaces `file` atomically with bytes() under its ProfileLock: temporary file in the same
    // directory, fsync, rename. The file is owner read/write only (0600); an existing file
    // keeps its owner and group, and one whose mode let others in is reported once through
    // the notice handler. A read-only file is refused (kProfileReadOnly). Temporary files
    // left by a save that was killed are removed. A symbolic link is followed and its target
    // replaced. On failure the old file is left as it was.
    int save(const std::filesystem::path& file) const;

    // Sections in file order, for diagnostics and tests.
    std::vector<std::string> sections() const;
    // Keys of a section in file order.
    std::vector<std::string> keys(std::string_view section) const;

private:
    // Lines form a linked list over one vector so that inserting never moves a line; original
    // lines point into text_, written lines own their text in strings_.
    struct Node {
        uint32_t begin = 0;
        uint32_t length = 0;
        int32_t owned = -1;  // index into strings_, or -1
        int32_t next = -1;
        uint8_t ending = 0;  // 0 none, 1 LF, 2 CRLF
    };
    struct Section {
        int32_t lastEntry = -1;                         // node after which a new key goes
        std::unordered_map<std::string, int32_t> keys;  // lower-case key -> first node
    };

    std::string_view lineText(int32_t node) const;
    int32_t insertAfter(int32_t node, std::string raw);
    const Section* findSection(std::string_view name) const;

    std::string text_;
    bool bom_ = false;
    bool utf16_ = false;
    uint8_t newEnding_ = 2;
    std::vector<std::string> strings_;
    std::vector<Node> nodes_;
    int32_t head_ = -1;
    int32_t tail_ = -1;
    std::unordered_map<std::string, Section> sections_;  // lower-case name -> first section
};

// Reads one record from `file` (parsed afresh). False when the file, the key or a valid record
// is missing. Thread-safe with respect to other readers.
bool ReadProfileStruct(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, void* out, size_t size);

// Writes many records in one atomic rewrite of `file`, keeping every other line. Returns a
// ProfileResult. The file's ProfileLock is held from reading to replacing, so concurrent
// writers, in this process or another, lose no change.
int WriteProfileStructs(const std::filesystem::path& file,
                        const std::vector<ProfileRecord>& records);

}  // namespace halvue::platform
