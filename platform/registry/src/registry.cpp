/*
 * Implements the registry calls over one in-memory hive that mirrors the registry file. Every call
 * takes the process mutex; reads go through Refresh, which reloads the file when its stamp
 * changed, and changes go through Mutate, which takes an exclusive flock, refreshes, applies the
 * change to the hive, saves by temporary file and rename, and restores the previous hive when
 * anything fails. Handles are plain numbers that map to a root index and a path of names, so they
 * survive reloads, and a key removed by another process shows up as ERROR_KEY_DELETED. Write
 * access is refused for protected paths and when the file cannot be written.
 */
#include "registry/registry.h"

#include "internal.h"
#include "store.h"

#include "runtime/app_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reg {
namespace {

using detail::Hive;
using detail::Key;

// Identity of the file content we hold, to notice a change by another process.
struct Stamp {
    // Every field takes part in the comparison: a save by another process replaces the file by
    // rename, giving a new inode even if size and times happen to match.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// A missing or unreadable file gives a stamp with exists false, and all such stamps compare equal.
Stamp StampOf(const std::string& path) {
    Stamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// Names rather than Key pointers, because a reload replaces the whole hive.
struct Handle {
    int root = 0;
    std::vector<std::string> path; // names as stored, from the root down
    REGSAM access = 0;
};

// All fields are guarded by mutex. Handle ids start at 0x1000 and step by 4 without reuse.
struct State {
    std::mutex mutex;
    std::string path;
    bool pathChosen = false;
    bool loaded = false;
    Stamp stamp;
    Hive hive;
    bool damaged = false;
    std::string damage; // "<file>, line N: reason"
    std::map<uintptr_t, Handle> handles;
    uintptr_t nextHandle = 0x1000;
    // The trailing '\' makes prefix tests match whole names only: a protected "SOFTWARE\Tel\" does
    // not cover "SOFTWARE\Tellan\".
    std::set<std::pair<int, std::string>> protectedKeys; // root, folded path ending in '\'
    std::function<void(const char*)> saveHook;
};

State& S() {
    static State* s = new State; // never destroyed: handles may be closed from static destructors
    return *s;
}

// Chosen on first use; after UseRegistryFile sets pathChosen, the environment is no longer
// consulted.
const std::string& FilePath(State& s) {
    if (!s.pathChosen) {
        s.path = RegistryFilePath();
        s.pathChosen = true;
    }
    return s.path;
}

// "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives ".".
std::string DirOf(const std::string& path) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Creates missing parents first; an existing non-directory fails, and EEXIST is accepted in case
// another process created the folder in between.
bool MakeDirs(const std::string& dir) {
    if (dir.empty() || dir == "/" || dir == ".") return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!MakeDirs(DirOf(dir))) return false;
    return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Reloads the hive when the file changed since we last read or wrote it.
void Refresh(State& s) {
    const std::string& path = FilePath(s);
    Stamp now = StampOf(path);
    // The stamp is taken before reading, so a damaged file is reported once and not parsed again
    // until it changes on disk.
    if (s.loaded && now == s.stamp) return;
    s.loaded = true;
    s.stamp = now;
    if (!now.exists) {
        s.hive = Hive();
        s.damaged = false;
        return;
    }
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    // On an unreadable or unparsable file the previous hive is kept but damaged is set, so callers
    // get ERROR_BADDB instead of acting on stale data.
    if (!f) {
        s.damaged = true;
        s.damage = path + ": cannot be read: " + std::strerror(errno);
        std::fprintf(stderr, "registry: %s\n", s.damage.c_str());
        return;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    detail::ParseError err;
    auto hive = detail::Parse(text, &err);
    if (!hive) {
        s.damaged = true;
        s.damage = path + ", line " + std::to_string(err.line) + ": " + err.reason;
        std::fprintf(stderr, "registry: damaged file %s\n", s.damage.c_str());
        return;
    }
    s.hive = std::move(*hive);
    s.damaged = false;
}

// True when this process may change the registry file: the folder (or, for a new file, the
// nearest existing folder) is writable, and an existing file is writable and not marked
// read-only (no owner write bit: honoured even for the superuser).
bool FileWritable(State& s) {
    const std::string& path = FilePath(s);
    struct stat st {};
    // The folder must be writable too, since Save creates the ".tmp" file there and renames it
    // over the registry file.
    if (::stat(path.c_str(), &st) == 0) {
        if (!(st.st_mode & S_IWUSR) || ::access(path.c_str(), W_OK) != 0) return false;
        return ::access(DirOf(path).c_str(), W_OK) == 0;
    }
    std::string dir = DirOf(path);
    // Climbs to the nearest existing ancestor, the folder MakeDirs would create the missing ones
    // under.
    while (::stat(dir.c_str(), &st) != 0 && dir != "/" && dir != ".")
        dir = DirOf(dir);
    return ::access(dir.c_str(), W_OK) == 0;
}

std::string FoldedPath(const std::vector<std::string>& parts) {
    std::string p;
    for (const auto& part : parts)
        p += detail::Fold(part) + '\\';
    return p;
}

// Prefix match on folded paths, so the protected key and every key below it are covered.
bool IsProtected(State& s, int root, const std::vector<std::string>& parts) {
    const std::string p = FoldedPath(parts);
    for (const auto& [r, prefix] : s.protectedKeys)
        if (r == root && p.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Only these three bits count as writing; KEY_WRITE and KEY_ALL_ACCESS contain them, KEY_READ does
// not.
bool WantsWrite(REGSAM sam) {
    return (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK)) != 0;
}

// Resolves a handle to its root index and path. Roots are always valid.
LONG Resolve(State& s, HKEY key, Handle* out) {
    // Predefined roots need no table entry and always get full access with an empty path.
    int root = detail::RootIndex(key);
    if (root >= 0) {
        *out = Handle{root, {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

// Returns nullptr as soon as one name along the path is missing.
Key* Walk(Hive& hive, int root, const std::vector<std::string>& parts) {
    Key* k = &hive.roots[root];
    for (const auto& p : parts) {
        k = k->Find(p);
        if (!k) return nullptr;
    }
    return k;
}

// Resolves a handle to its key in the current hive (after a reload).
LONG KeyOf(State& s, HKEY key, Handle* h, Key** out) {
    // The handle is checked before the reload, so a bad handle gives ERROR_INVALID_HANDLE even
    // when the file is damaged.
    if (LONG r = Resolve(s, key, h); r != ERROR_SUCCESS) return r;
    Refresh(s);
    if (s.damaged) return ERROR_BADDB;
    *out = Walk(s.hive, h->root, h->path);
    return *out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY NewHandle(State& s, Handle h) {
    uintptr_t id = s.nextHandle;
    s.nextHandle += 4;
    s.handles[id] = std::move(h);
    return reinterpret_cast<HKEY>(id);
}

// Resolves a handle and a sub-key path below it: the handle, the sub-key's parts and the full
// path from the root.
LONG ResolvePath(State& s, HKEY key, const char* subKey, Handle* base,
                 std::vector<std::string>* parts, std::vector<std::string>* full) {
    if (LONG r = Resolve(s, key, base); r != ERROR_SUCCESS) return r;
    // A null subKey is treated as "", which names the handle's own key.
    if (!detail::SplitPath(subKey ? subKey : "", parts)) return ERROR_INVALID_PARAMETER;
    *full = base->path;
    full->insert(full->end(), parts->begin(), parts->end());
    return ERROR_SUCCESS;
}

LONG ErrnoToResult(int e) {
    // Permission and read-only file system errors map to ERROR_ACCESS_DENIED; any other errno maps
    // to ERROR_WRITE_FAULT.
    return (e == EACCES || e == EPERM || e == EROFS) ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
}

// Keeps writing after short writes and retries calls interrupted by a signal.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Writes the hive to the registry file atomically; the caller holds the file lock.
LONG Save(State& s) {
    const std::string& path = FilePath(s);
    const std::string tmp = path + ".tmp";
    const std::string text = detail::Serialize(s.hive);
    // Everything is written and synced to the temporary file before the rename, so a reader sees
    // either the old file or the complete new one, never a partial one. One fixed ".tmp" name is
    // enough because Mutate holds the file lock.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return ErrnoToResult(errno);
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return ErrnoToResult(e);
    }
    ::close(fd);
    if (s.saveHook) s.saveHook("temp-written");
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return ErrnoToResult(e);
    }
    // Syncing the folder makes the rename itself durable; a failure here is not reported.
    if (int dfd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    if (s.saveHook) s.saveHook("renamed");
    // Recording our own result stops the next Refresh from reloading what this process just wrote.
    s.stamp = StampOf(path);
    return ERROR_SUCCESS;
}

// Runs a change under the file lock on the latest content and saves it. change returns a
// result and sets *changed when the hive was modified; a failed save restores the hive.
template <class F> LONG Mutate(State& s, F change) {
    const std::string& path = FilePath(s);
    // When the file cannot be written, a damaged file is still reported as ERROR_BADDB in
    // preference to ERROR_ACCESS_DENIED.
    if (!FileWritable(s)) {
        Refresh(s);
        return s.damaged ? ERROR_BADDB : ERROR_ACCESS_DENIED;
    }
    if (!MakeDirs(DirOf(path))) return ErrnoToResult(errno);
    const std::string lockPath = path + ".lock";
    // A separate lock file is used because the registry file is replaced by rename, and a lock
    // held on the old file would not exclude a process that opens the new one.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return ErrnoToResult(errno);
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
    Refresh(s);
    LONG result;
    if (s.damaged) {
        result = ERROR_BADDB;
    } else {
        // A full copy of the hive, so a change that fails part way or whose save fails leaves
        // memory matching the file.
        Hive backup = s.hive;
        bool changed = false;
        result = change(s.hive, &changed);
        // A change that reports nothing modified writes nothing to disk.
        if (result == ERROR_SUCCESS && changed) result = Save(s);
        if (result != ERROR_SUCCESS) s.hive = std::move(backup);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return result;
}

// Shared by open and create. A missing key is ERROR_FILE_NOT_FOUND for open; for create every
// missing name is added in one save. Write access is refused for protected paths or an unwritable
// file even when the key already exists.
LONG OpenOrCreate(HKEY key, const char* subKey, REGSAM sam, bool create, HKEY* result,
                  DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle base;
    std::vector<std::string> parts, full;
    if (LONG r = ResolvePath(s, key, subKey, &base, &parts, &full); r != ERROR_SUCCESS) return r;
    if (create && subKey == nullptr) return ERROR_INVALID_PARAMETER;

    Refresh(s);
    if (s.damaged) return ERROR_BADDB;
    Key* found = Walk(s.hive, base.root, full);
    // The handle's own key must still exist, otherwise the result is ERROR_KEY_DELETED, even if a
    // key at the full path was found.
    if (!Walk(s.hive, base.root, base.path)) return ERROR_KEY_DELETED;
    if (!found && !create) return ERROR_FILE_NOT_FOUND;
    const bool denied = IsProtected(s, base.root, full) || !FileWritable(s);
    if (WantsWrite(sam) && denied) return ERROR_ACCESS_DENIED;

    bool created = false;
    if (!found) {
        if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // Walks the freshly reloaded hive, since another process may have created the key in the
        // meantime; created is set only for names this call really added, and that decides the
        // disposition.
        LONG r = Mutate(s, [&](Hive& hive, bool* changed) {
            Key* k = Walk(hive, base.root, base.path);
            if (!k) return ERROR_KEY_DELETED;
            for (const auto& p : parts) {
                bool made = false;
                k = &k->Add(p, &made);
                created |= made;
            }
            *changed = created;
            return ERROR_SUCCESS;
        });
        if (r != ERROR_SUCCESS) return r;
        // Looked up again because Mutate may have reloaded or restored the hive.
        found = Walk(s.hive, base.root, full);
        if (!found) return ERROR_WRITE_FAULT;
    }
    // Keep the stored spelling of each name so enumeration and the file agree.
    Handle h{base.root, {}, sam};
    const Key* k = &s.hive.roots[base.root];
    for (const auto& p : full) {
        // Cannot be null: found was reached by this same path in the current hive.
        k = k->Find(p);
        h.path.push_back(k->name);
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(s, std::move(h));
    return ERROR_SUCCESS;
}

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result) {
    return OpenOrCreate(key, subKey, sam, false, result, nullptr);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, void*,
                     HKEY* result, DWORD* disposition) {
    return OpenOrCreate(key, subKey, sam, true, result, disposition);
}

// With cbData null only the type is returned; with data null and cbData set, the size is returned.
// A buffer too small gets the needed size and ERROR_MORE_DATA, e.g. a 4-byte value with *cbData 2
// sets *cbData to 4.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle h;
    Key* k = nullptr;
    if (LONG r = KeyOf(s, key, &h, &k); r != ERROR_SUCCESS) return r;
    if (!(h.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const detail::Value* v = k->FindValue(name ? name : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    const DWORD size = DWORD(v->data.size());
    if (!cbData) return ERROR_SUCCESS;
    if (data) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(data, v->data.data(), size);
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    // A null name sets the key's default value; an invalid name is refused before any lock is
    // taken.
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    const std::string n = name ? name : "";
    if (!detail::ValidValueName(n)) return ERROR_INVALID_PARAMETER;
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle h;
    if (LONG r = Resolve(s, key, &h); r != ERROR_SUCCESS) return r;
    // Checks the handle's rights and protection; whether the file can be written is checked inside
    // Mutate.
    if (!(h.access & KEY_SET_VALUE) || IsProtected(s, h.root, h.path)) return ERROR_ACCESS_DENIED;
    std::vector<BYTE> bytes(data, data + cbData);
    return Mutate(s, [&](Hive& hive, bool* changed) {
        Key* k = Walk(hive, h.root, h.path);
        if (!k) return ERROR_KEY_DELETED;
        if (const detail::Value* v = k->FindValue(n); v && v->type == type && v->data == bytes)
            return ERROR_SUCCESS; // unchanged: spare the disk
        k->SetValue(n, type, std::move(bytes));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

// Access needed is KEY_SET_VALUE when values go on the handle's own key, and KEY_CREATE_SUB_KEY
// when subKey names keys below it.
LONG RegSetValuesA(HKEY key, const char* subKey, const std::vector<RegValue>& values,
                   bool onlyMissing, DWORD* written) {
    if (written) *written = 0;
    for (const RegValue& v : values)
        if (!detail::ValidValueName(v.name)) return ERROR_INVALID_PARAMETER;
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle base;
    std::vector<std::string> parts, full;
    if (LONG r = ResolvePath(s, key, subKey, &base, &parts, &full); r != ERROR_SUCCESS) return r;
    if (!(base.access & (parts.empty() ? KEY_SET_VALUE : KEY_CREATE_SUB_KEY)) ||
        IsProtected(s, base.root, full))
        return ERROR_ACCESS_DENIED;
    DWORD count = 0;
    LONG r = Mutate(s, [&](Hive& hive, bool* changed) {
        count = 0;
        Key* k = Walk(hive, base.root, base.path);
        if (!k) return ERROR_KEY_DELETED;
        for (const auto& p : parts) {
            bool made = false;
            k = &k->Add(p, &made);
            *changed |= made;
        }
        for (const RegValue& v : values) {
            const detail::Value* old = k->FindValue(v.name);
            // Skips a value that already exists under onlyMissing, and one whose type and bytes
            // are unchanged; neither is counted.
            if (old && (onlyMissing || (old->type == v.type && old->data == v.data))) continue;
            k->SetValue(v.name, v.type, v.data);
            *changed = true;
            ++count;
        }
        return ERROR_SUCCESS;
    });
    // On failure *written stays 0, since the hive was restored and nothing reached the file.
    if (r == ERROR_SUCCESS && written) *written = count;
    return r;
}

LONG RegDeleteValueA(HKEY key, const char* name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle h;
    if (LONG r = Resolve(s, key, &h); r != ERROR_SUCCESS) return r;
    if (!(h.access & KEY_SET_VALUE) || IsProtected(s, h.root, h.path)) return ERROR_ACCESS_DENIED;
    const std::string n = name ? name : "";
    return Mutate(s, [&](Hive& hive, bool* changed) {
        Key* k = Walk(hive, h.root, h.path);
        if (!k) return ERROR_KEY_DELETED;
        // A missing value is ERROR_FILE_NOT_FOUND and, with nothing changed, nothing is saved.
        if (!k->RemoveValue(n)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// A null subKey is allowed only for a tree delete, which then empties the handle's key but keeps
// the key itself. A missing target is ERROR_FILE_NOT_FOUND while the handle's key exists, else
// ERROR_KEY_DELETED.
LONG DeleteKey(HKEY key, const char* subKey, bool tree) {
    if (!subKey && !tree) return ERROR_INVALID_PARAMETER;
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle h;
    std::vector<std::string> parts, full;
    if (LONG r = ResolvePath(s, key, subKey, &h, &parts, &full); r != ERROR_SUCCESS) return r;
    if (IsProtected(s, h.root, full)) return ERROR_ACCESS_DENIED;
    return Mutate(s, [&](Hive& hive, bool* changed) {
        Key* k = Walk(hive, h.root, full);
        if (!k) return Walk(hive, h.root, h.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        if (tree && parts.empty()) { // everything below the handle's key
            *changed = !k->subkeys.empty() || !k->values.empty();
            k->subkeys.clear();
            k->values.clear();
            return ERROR_SUCCESS;
        }
        if (full.empty()) return ERROR_ACCESS_DENIED; // a root
        if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
        std::vector<std::string> parentPath(full.begin(), full.end() - 1);
        // The parent exists, since the key below it was just found.
        Walk(hive, h.root, parentPath)->Remove(full.back());
        *changed = true;
        return ERROR_SUCCESS;
    });
}

} // namespace

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
    return DeleteKey(key, subKey, false);
}
LONG RegDeleteTreeA(HKEY key, const char* subKey) {
    return DeleteKey(key, subKey, true);
}

namespace {

// Takes a size with the terminator and returns a length without it: "Run" needs *cch of at least 4
// and on success sets it to 3; with *cch 3 it sets 4 and returns ERROR_MORE_DATA.
LONG CopyName(const std::string& name, char* out, DWORD* cch) {
    if (!out || !cch) return ERROR_INVALID_PARAMETER;
    if (*cch < name.size() + 1) {
        *cch = DWORD(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *cch = DWORD(name.size());
    return ERROR_SUCCESS;
}

} // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, char* cls,
                   DWORD* cchClass, void*) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle h;
    Key* k = nullptr;
    if (LONG r = KeyOf(s, key, &h, &k); r != ERROR_SUCCESS) return r;
    if (!(h.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    // No key classes are stored, so any class asked for comes back empty.
    if (cls && cchClass && *cchClass) cls[0] = 0;
    if (cchClass) *cchClass = 0;
    return CopyName(k->subkeys[index].name, name, cchName);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, DWORD* type,
                   BYTE* data, DWORD* cbData) {
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    State& s = S();
    std::lock_guard lock(s.mutex);
    Handle h;
    Key* k = nullptr;
    if (LONG r = KeyOf(s, key, &h, &k); r != ERROR_SUCCESS) return r;
    if (!(h.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const detail::Value& v = k->values[index];
    // The name is copied first, so a short name buffer gives ERROR_MORE_DATA before any data is
    // copied.
    if (LONG r = CopyName(v.name, name, cchName); r != ERROR_SUCCESS) return r;
    if (type) *type = v.type;
    if (cbData) {
        const DWORD size = DWORD(v.data.size());
        // With data null only the size is reported, never ERROR_MORE_DATA.
        if (data && *cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        if (data && size) std::memcpy(data, v.data.data(), size);
        *cbData = size;
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // Roots are never closed; closing an unknown handle, or one already closed, returns
    // ERROR_INVALID_HANDLE.
    if (detail::RootIndex(key) >= 0) return ERROR_SUCCESS;
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::string ErrorText(LONG code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_WRITE_FAULT:
        return "The system cannot write to the specified device.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_MORE_DATA:
        return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
        return "No more data is available.";
    case ERROR_KEY_DELETED:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_BADDB: {
        State& s = S();
        std::lock_guard lock(s.mutex);
        std::string text = "The configuration registry database is corrupt.";
        // The file name and line are added only while the current file is still known to be
        // damaged.
        if (s.damaged) text += " " + s.damage;
        return text;
    }
    default:
        return "Registry error " + std::to_string(code) + ".";
    }
}

std::string AppDir() {
    return rt::AppDir();
}

std::string RegistryFilePath() {
    std::string p = EnvOr("KAVIK_REGISTRY");
    // An empty KAVIK_REGISTRY is treated as unset.
    return p.empty() ? AppDir() + "registry.reg" : p;
}

void UseRegistryFile(const std::string& path) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.path = path;
    s.pathChosen = true;
    // Forces a reload on the next call; open handles keep their root and path and refer to that
    // path in the new file.
    s.loaded = false;
    s.damaged = false;
    s.hive = Hive();
}

void ProtectKey(HKEY root, const std::string& path, bool readOnly) {
    int r = detail::RootIndex(root);
    std::vector<std::string> parts;
    // An unknown root or an invalid path is ignored; readOnly false removes only an entry with
    // exactly this path.
    if (r < 0 || !detail::SplitPath(path, &parts)) return;
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (readOnly)
        s.protectedKeys.insert({r, FoldedPath(parts)});
    else
        s.protectedKeys.erase({r, FoldedPath(parts)});
}

namespace detail {
void SetSaveHook(std::function<void(const char*)> hook) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Replaces any earlier hook; Save calls it with the mutex held.
    s.saveHook = std::move(hook);
}
} // namespace detail

} // namespace reg
