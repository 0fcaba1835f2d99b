#include "halvue/platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>

#include "halvue/platform/paths.h"
#include "halvue/platform/text.h"

namespace halvue::platform {

namespace fs = std::filesystem;

namespace {

// The real file is well under 100 KB; anything far beyond is not ours and is not loaded whole.
constexpr size_t kMaxFileSize = 4u << 20;

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A final line with no line feed keeps its carriage return as part of the text, so it is
    // dropped here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Folds ASCII letters only, whatever the locale; other bytes pass through unchanged. Section and
// key lookups compare names in this form.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A section header's name, or false when the line is not one.
bool sectionName(std::string_view line, std::string_view& name) {
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return false;
    line.remove_prefix(1);
    const size_t close = line.find(']');
    // A missing ']' is tolerated and the rest of the line becomes the name. Text after the ']' is
    // ignored.
    name = trim(close == std::string_view::npos ? line : line.substr(0, close));
    return true;
}

// A "key=value" line's parts, or false when the line has no '='.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c". The results are
    // views into the caller's line.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

// Codes used by Node::ending: 0 for a last line without a break, 1 for LF, 2 for CRLF.
const char* endingText(uint8_t ending) {
    return ending == 2 ? "\r\n" : ending == 1 ? "\n" : "";
}

// write() may accept only part of the data or be interrupted by a signal, so this continues from
// where it stopped. A result of zero counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::mutex& noticeMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& noticeHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

void notice(const std::string& text) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(noticeMutex());
        // Called from a copy after the lock is released, so a handler may itself call
        // SetProfileNoticeHandler without deadlocking.
        handler = noticeHandler();
    }
    if (handler)
        handler(text);
    else
        std::cerr << "halvue: " << text << "\n";
}

// Temporary files of our saves are "." + name + "." + six characters from mkostemp.
bool isOurTemporary(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.find('/', prefix.size()) == std::string::npos;
}

// Removes what a killed save left behind (it may hold a password). Only called with the
// file's lock held, so no other save is writing one of these at the time.
void removeLeftovers(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (isOurTemporary(it->path().filename().string(), name) && it->is_regular_file(ec) &&
            !it->is_symlink(ec)) {
            ::unlink(it->path().c_str());
        }
    }
}

std::string encodeUtf16(std::string_view utf8) {
    const std::u16string wide = Utf8ToUtf16(utf8);
    // The byte order mark FF FE announces little-endian units, so the low byte goes first: 'A'
    // (0x0041) is written as 41 00.
    std::string out = "\xFF\xFE";
    out.reserve(2 + wide.size() * 2);
    for (const char16_t c : wide) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string decodeUtf16(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    // Expects the bytes after the mark. An odd byte at the end cannot form a unit and is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                      static_cast<uint8_t>(bytes[i + 1]) << 8);
    }
    return Utf16ToUtf8(wide);
}

}  // namespace

const char* ProfileResultText(int result) {
    switch (result) {
        case kProfileOk:
            return "saved";
        case kProfileReadError:
            return "cannot read it";
        case kProfileRenameError:
            return "cannot replace it";
        case kProfileReadOnly:
            return "the file is read-only; make it writable to save changes";
        case kProfileLockError:
            return "cannot lock it (the lock file beside it cannot be created)";
        case kProfileOwnerError:
            return "cannot keep the file's owner; save it as its owner";
        default:
            return "cannot write it";
    }
}

// Passing an empty function brings back the default output to standard error.
void SetProfileNoticeHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(noticeMutex());
    noticeHandler() = std::move(handler);
}

// The lock lives in a file of its own because a save replaces the profile by renaming. A lock on
// the profile itself would stay with the old inode, and the next writer would lock a different
// one.
fs::path ProfileLockPath(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

// One per lock path in this process: threads queue on `mutex`, the first holder takes the
// file lock for the process.
struct ProfileLock::Entry {
    // Recursive because one thread nests locks: WriteProfileStructs holds one while save() takes
    // another for the same file.
    std::recursive_mutex mutex;
    int fd = -1;
    // Number of live ProfileLock objects on this entry; the file lock is taken when it leaves 0
    // and dropped when it returns there. It and the other fields are accessed only with the mutex
    // held.
    int depth = 0;
    bool locked = false;
};

namespace {

// Writers through a symbolic link and through its target share one lock.
fs::path lockTarget(const fs::path& file) {
    std::error_code ec;
    if (fs::is_symlink(file, ec)) {
        fs::path target = fs::weakly_canonical(file, ec);
        if (!ec)
            return target;
    }
    return file;
}

std::shared_ptr<ProfileLock::Entry> lockEntry(const fs::path& file) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<ProfileLock::Entry>> registry;
    // The key must not change when the lock file comes into being (a nested lock of this
    // process would then wait on its own flock): the folder is resolved, the name kept.
    std::error_code ec;
    fs::path lockPath = fs::absolute(ProfileLockPath(file), ec);
    if (ec)
        lockPath = ProfileLockPath(file);
    fs::path folder = fs::weakly_canonical(lockPath.parent_path(), ec);
    if (ec)
        folder = lockPath.parent_path();
    const fs::path key = (folder / lockPath.filename()).lexically_normal();
    std::lock_guard lock(registryMutex);
    auto& slot = registry[key.string()];
    auto entry = slot.lock();
    if (!entry) {
        entry = std::make_shared<ProfileLock::Entry>();
        slot = entry;
    }
    return entry;
}

}  // namespace

ProfileLock::ProfileLock(const fs::path& file) : entry_(lockEntry(lockTarget(file))) {
    // The mutex comes before the file lock. flock() belongs to an open file description, so a
    // second open and lock by the same thread would wait for itself; nested locks only raise the
    // depth instead.
    entry_->mutex.lock();
    if (entry_->depth++ == 0) {
        entry_->locked = false;
        // The program's own folder is made by its first writer; a folder the user named is not.
        if (file.parent_path() == ConfigDirectory())
            CreateConfigDirectory();
        entry_->fd = ::open(ProfileLockPath(lockTarget(file)).c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (entry_->fd >= 0) {
            int rc;
            do {
                rc = ::flock(entry_->fd, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            // If opening or locking fails, the mutex is still held and only this flag stays false,
            // so callers have to ask locked(). Nested locks take over the outer result without
            // trying again.
            entry_->locked = rc == 0;
        }
    }
    locked_ = entry_->locked;
}

// Has to run on the thread that constructed the lock, since that thread owns the mutex. entry_ is
// released only after this body, so the mutex still exists when it is unlocked.
ProfileLock::~ProfileLock() {
    if (--entry_->depth == 0 && entry_->fd >= 0) {
        // Closing releases the lock; the lock file stays for the next writer.
        ::close(entry_->fd);
        entry_->fd = -1;
        entry_->locked = false;
    }
    entry_->mutex.unlock();
}

// Writes two uppercase digits per byte and then the low eight bits of the byte sum. The bytes 01
// FF add up to 0x100, whose low byte is 00, so the result is "01FF00".
std::string EncodeProfileRecord(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(size * 2 + 2);
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
        sum += bytes[i];
    }
    out += kHex[(sum >> 4) & 15];
    out += kHex[sum & 15];
    return out;
}

// Accepts only text of exactly the expected length, so a record stored for a structure of another
// size is refused. out is written only after the digits and the checksum have passed; on failure
// it keeps its old content.
bool DecodeProfileRecord(std::string_view text, void* out, size_t size) {
    if (text.size() != size * 2 + 2)
        return false;
    // One byte longer than the data: the last element receives the stored checksum.
    std::vector<uint8_t> bytes(size + 1);
    for (size_t i = 0; i <= size; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    if ((sum & 0xFF) != bytes[size])
        return false;
    if (size > 0)
        std::memcpy(out, bytes.data(), size);
    return true;
}

// Copies the data, so the caller's buffer need not outlive the record.
ProfileRecord::ProfileRecord(std::string section_, std::string key_, const void* data, size_t size)
    : section(std::move(section_)),
      key(std::move(key_)),
      bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

// Builds the line list and the index in one pass. Nodes refer to text_ by offset rather than by
// pointer, so they stay valid when the object is moved or copied. For "a\r\nb" the first node has
// begin 0, length 1 and ending 2; the second has begin 3, length 1 and ending 0.
ProfileFile ProfileFile::parse(std::string_view text) {
    ProfileFile p;
    if (text.size() >= 2 && text.substr(0, 2) == "\xFF\xFE") {
        p.utf16_ = true;
        p.text_ = decodeUtf16(text.substr(2));
    } else {
        if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
            p.bom_ = true;
            text.remove_prefix(3);
        }
        p.text_ = std::string(text);
    }
    bool endingSeen = false;
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < p.text_.size()) {
        size_t nl = p.text_.find('\n', pos);
        Node node;
        node.begin = static_cast<uint32_t>(pos);
        if (nl == std::string::npos) {
            nl = p.text_.size();
            node.ending = 0;
            node.length = static_cast<uint32_t>(nl - pos);
        } else {
            const bool cr = nl > pos && p.text_[nl - 1] == '\r';
            node.ending = cr ? 2 : 1;
            node.length = static_cast<uint32_t>(nl - pos - (cr ? 1 : 0));
            // The first line break in the file decides which one newly inserted lines get.
            if (!endingSeen) {
                p.newEnding_ = node.ending;
                endingSeen = true;
            }
        }
        const auto index = static_cast<int32_t>(p.nodes_.size());
        if (p.tail_ >= 0)
            p.nodes_[p.tail_].next = index;
        if (p.head_ < 0)
            p.head_ = index;
        p.tail_ = index;
        p.nodes_.push_back(node);

        const std::string_view line(p.text_.data() + node.begin, node.length);
        std::string_view name, key, value;
        if (sectionName(line, name)) {
            auto [it, added] = p.sections_.try_emplace(lower(name));
            // Only the first section of a name is read and written.
            current = added ? &it->second : nullptr;
            if (current)
                current->lastEntry = index;
        } else if (current && keyValue(line, key, value)) {
            // For a repeated key the first line stays in the index, but lastEntry still advances,
            // so new keys go after the repetition.
            current->keys.try_emplace(lower(key), index);
            current->lastEntry = index;
        }
        pos = nl + 1;
    }
    return p;
}

// A missing file counts as success and gives an empty profile, so a first save can start from
// nothing. On a read error out is left empty as well.
int ProfileFile::load(const fs::path& file, ProfileFile& out) {
    out = ProfileFile();
    // Non-blocking open so that a FIFO in its place cannot hang us.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? kProfileOk : kProfileReadError;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        return kProfileReadError;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is checked again while reading because the file may grow after fstat().
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxFileSize) {
            ::close(fd);
            return kProfileReadError;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    out = parse(text);
    return kProfileOk;
}

// A changed or added line has its text in strings_, an original one in text_. The view must not be
// used after strings_ or text_ changes.
std::string_view ProfileFile::lineText(int32_t node) const {
    const Node& n = nodes_[node];
    if (n.owned >= 0)
        return strings_[n.owned];
    return {text_.data() + n.begin, n.length};
}

const ProfileFile::Section* ProfileFile::findSection(std::string_view name) const {
    const auto it = sections_.find(lower(trim(name)));
    return it == sections_.end() ? nullptr : &it->second;
}

bool ProfileFile::value(std::string_view section, std::string_view key, std::string& out) const {
    const Section* s = findSection(section);
    if (!s)
        return false;
    const auto it = s->keys.find(lower(trim(key)));
    if (it == s->keys.end())
        return false;
    std::string_view k, v;
    // The index stores line numbers, not values, so the current line is split again; a value set
    // earlier is therefore seen at once. out is untouched when nothing is found.
    keyValue(lineText(it->second), k, v);
    out = std::string(v);
    return true;
}

bool ProfileFile::readStruct(std::string_view section, std::string_view key, void* out,
                             size_t size) const {
    std::string text;
    return value(section, key, text) && DecodeProfileRecord(text, out, size);
}

int32_t ProfileFile::insertAfter(int32_t node, std::string raw) {
    strings_.push_back(std::move(raw));
    Node n;
    n.owned = static_cast<int32_t>(strings_.size() - 1);
    n.ending = newEnding_;
    const auto index = static_cast<int32_t>(nodes_.size());
    if (node < 0) {
        // Append at the end of the file; the old last line needs its line break first.
        if (tail_ >= 0) {
            if (nodes_[tail_].ending == 0)
                nodes_[tail_].ending = newEnding_;
            n.next = -1;
            nodes_.push_back(n);
            nodes_[tail_].next = index;
        } else {
            nodes_.push_back(n);
            head_ = index;
        }
        tail_ = index;
        return index;
    }
    // The anchor may be the file's unterminated last line; without a break the new text would run
    // on from it.
    if (nodes_[node].ending == 0)
        nodes_[node].ending = newEnding_;
    n.next = nodes_[node].next;
    nodes_.push_back(n);
    nodes_[node].next = index;
    if (tail_ == node)
        tail_ = index;
    return index;
}

// Replaces the line of an existing key or adds one after the section's last entry, creating the
// section at the end of the file if needed. Setting y to 2 in section A of "[A]\nx=1" gives
// "[A]\nx=1\ny=2\n": the old last line first receives its missing break.
void ProfileFile::setValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sectionKey = lower(trim(section));
    const std::string lowerKey = lower(trim(key));
    std::string line = std::string(trim(key)) + "=" + std::string(value);
    auto it = sections_.find(sectionKey);
    if (it == sections_.end()) {
        const int32_t header = insertAfter(-1, "[" + std::string(trim(section)) + "]");
        it = sections_.try_emplace(sectionKey).first;
        it->second.lastEntry = header;
    }
    Section& s = it->second;
    const auto k = s.keys.find(lowerKey);
    if (k != s.keys.end()) {
        // Keep the key as the file spells it.
        std::string_view oldKey, oldValue;
        keyValue(lineText(k->second), oldKey, oldValue);
        // oldKey may point into strings_, so the new line is built in full before push_back can
        // move the stored strings.
        strings_.push_back(std::string(oldKey) + "=" + std::string(value));
        nodes_[k->second].owned = static_cast<int32_t>(strings_.size() - 1);
        return;
    }
    const int32_t node = insertAfter(s.lastEntry, std::move(line));
    s.keys.emplace(lowerKey, node);
    // Keeps the next new key behind this one, so keys appear in the order they were added.
    s.lastEntry = node;
}

void ProfileFile::writeStruct(std::string_view section, std::string_view key, const void* data,
                              size_t size) {
    setValue(section, key, EncodeProfileRecord(data, size));
}

std::string ProfileFile::text() const {
    std::string out;
    out.reserve(text_.size() + 64);
    if (bom_)
        out += "\xEF\xBB\xBF";
    // Follows the links, not the order in nodes_, where inserted lines sit at the end.
    for (int32_t i = head_; i >= 0; i = nodes_[i].next) {
        out += lineText(i);
        out += endingText(nodes_[i].ending);
    }
    return out;
}

std::string ProfileFile::bytes() const {
    // text() adds no mark for a UTF-16 file, because parse() sets bom_ only on the UTF-8 path;
    // encodeUtf16 supplies its own.
    return utf16_ ? encodeUtf16(text()) : text();
}

// Lists headers in file order with their original spelling; a repeated section appears once per
// header.
std::vector<std::string> ProfileFile::sections() const {
    std::vector<std::string> out;
    for (int32_t i = head_; i >= 0; i = nodes_[i].next) {
        std::string_view name;
        if (sectionName(lineText(i), name))
            out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> ProfileFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    const std::string wanted = lower(trim(section));
    bool inside = false;
    for (int32_t i = head_; i >= 0; i = nodes_[i].next) {
        std::string_view name, key, value;
        if (sectionName(lineText(i), name)) {
            // A later header of the same name switches this on again, so keys below repeated
            // headers are listed too.
            inside = lower(name) == wanted;
        } else if (inside && keyValue(lineText(i), key, value)) {
            out.emplace_back(key);
        }
    }
    return out;
}

// Replaces the file as a whole: a reader that opens it sees either the old content or the new one.
// The temporary file is removed on the error paths after its creation, and the old file stays in
// place until the rename succeeds.
int ProfileFile::save(const fs::path& file) const {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(file, ec)) {
        // Renaming over a symbolic link would replace the link itself, so the file it points to is
        // saved instead.
        target = fs::weakly_canonical(file, ec);
        if (ec)
            return kProfileWriteError;
    }
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";

    ProfileLock lock(target);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        // Root may write anything; a file its owner made read-only is still not ours to replace.
        if ((old.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0)
            return kProfileReadOnly;
    }
    // Tested after the write permission, so a read-only file is reported as such even when its
    // lock file could not be created.
    if (!lock.locked())
        return kProfileLockError;
    removeLeftovers(dir, target.filename().string());

    // Created in the target's own directory, because rename() cannot cross file systems.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return kProfileWriteError;
    // The file holds camera passwords: owner only, whoever owned it before.
    bool owned = true;
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        owned = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    // The order matters: owner and mode are settled before any content is written, and fsync()
    // comes before the rename so that a crash does not leave the final name on unwritten data.
    const bool written =
        owned && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, bytes()) && ::fsync(fd) == 0;
    // close() stands first so that it runs even after a failed write; its own error counts as a
    // failed save too.
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return owned ? kProfileWriteError : kProfileOwnerError;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return kProfileRenameError;
    }
    // Make the rename itself durable; failure here leaves a complete file either way.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // Any group or other permission bit triggers the notice: mode 0644 masked with 0077 leaves
    // 0044, and the text shows "0644".
    if (exists && (old.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(old.st_mode & 07777));
        notice(target.string() + " could be read by other users (mode " + mode +
               ") although it holds camera passwords; its mode is now 0600");
    }
    return kProfileOk;
}

// Takes no lock, since save() swaps in a complete file by renaming. A missing file, section or key
// gives false, as does a record that fails to decode.
bool ReadProfileStruct(const fs::path& file, std::string_view section, std::string_view key,
                       void* out, size_t size) {
    ProfileFile profile;
    if (ProfileFile::load(file, profile) != kProfileOk)
        return false;
    return profile.readStruct(section, key, out, size);
}

// Writes the records with a single save, so they reach the file together or not at all. save()
// locks the same entry again, which only raises its depth.
int WriteProfileStructs(const fs::path& file, const std::vector<ProfileRecord>& records) {
    // Held from reading to replacing: a change another writer made meanwhile is kept.
    ProfileLock lock(file);
    ProfileFile profile;
    // An existing file we cannot read is left alone rather than replaced by our keys only.
    if (const int rc = ProfileFile::load(file, profile); rc != kProfileOk)
        return rc;
    for (const auto& r : records)
        profile.writeStruct(r.section, r.key, r.bytes.data(), r.bytes.size());
    return profile.save(file);
}

}  // namespace halvue::platform
