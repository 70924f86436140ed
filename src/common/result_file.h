#pragma once

#include <string>
#include <string_view>

// Every file the program writes appears complete or not at all: it is written under a hidden
// temporary name in its own folder, flushed to the disk, and only then moved to its name. A result
// file never replaces another: the move fails when the name is taken, and the name gives way to the
// same name with "_2", "_3", ... before the extension. A record that the program keeps up to date
// (run.json, track.csv) or that the user chose to overwrite replaces its old version in one move.
namespace skelvanto {

// What a whole-file write does when its name is taken.
enum class WhenTaken {
    NextNumber,  // keep what is there; take "_2", "_3", ...
    Replace,     // put the new file in its place, in one move
};

// "" for 1, "_2" for 2, "_3" for 3, ...
std::string number_suffix(int number);
// The number a suffix stands for: 1 for "", k for "_k".
int suffix_number(std::string_view suffix);

// A result file's name apart from its number: folder / base + number_suffix(n) + extension.
struct ResultName {
    std::string folder;
    std::string base;       // "Data_20240101-120000"
    std::string extension;  // ".xlsx"

    std::string path(int number = 1) const;

    // The name of the file at `path`: its folder ("." for none), stem and extension.
    static ResultName of(const std::string& path);
};

// Whether anything (a file, a folder, a link) has that name.
bool name_taken(const std::string& path);

// Creates `path` as an empty file only when nothing has that name (O_CREAT | O_EXCL), so that of
// two processes asking at once exactly one gets it. False when the name is taken; throws Abandon
// when the file cannot be created for another reason (missing folder, no permission, full disk).
bool create_exclusive(const std::string& path);

// Moves `from` to `to` unless something has that name already; false when it has. Throws Abandon
// when the move fails for another reason.
bool move_without_replacing(const std::string& from, const std::string& to);

// Creates `path` as a new file (O_CREAT | O_EXCL) and holds a lock (flock) on it for as long as the
// returned descriptor is open, so that a later run can tell the file of a live writer from one a
// killed process left: a dead process holds no lock. -1 with errno EEXIST when the name is taken,
// or another errno when the file cannot be created.
int create_locked(const std::string& path);

// Whether `name` (without a folder) is that of a PendingFile's temporary file:
// ".<base>.tmp-XXXXXX<extension>".
bool temporary_file_name(std::string_view name);

// Flushes what the file holds to the disk; throws Abandon when the file system reports a failure.
void sync_file(const std::string& path);

// Removes a file, if it is there; for the way out of a write that failed.
void remove_quietly(const std::string& path);

// One file being written. It lives under a hidden temporary name beside its final name until
// commit() moves it there; destroyed without a commit, it removes the temporary file. The
// temporary file is locked (create_locked) until then, also after hand_over().
class PendingFile {
  public:
    // A file for `name` with `first_number`: with NextNumber, the first free number from there
    // on; with Replace, that very name. Creates the temporary file ".<base>.tmp-XXXXXX<extension>"
    // in the name's folder, open for write(). The extension stays last, as some writers choose the
    // format by it. Throws Abandon when the file cannot be created.
    explicit PendingFile(ResultName name, int first_number = 1,
                         WhenTaken when_taken = WhenTaken::NextNumber);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& temp_path() const { return temp_; }

    // Appends bytes; throws Abandon when they cannot all be written.
    void write(std::string_view bytes);
    // For a file that a library writes by its name, which it opens at temp_path() itself: no more
    // write() from this side, which only keeps the lock.
    void hand_over();

    // Flushes the file to the disk and moves it to its name (with NextNumber, the first free
    // number). Returns the path taken. Throws Abandon when a step fails; the temporary file is gone
    // then.
    std::string commit();

  private:
    void close_checked();
    void sync_checked();
    [[noreturn]] void fail(const std::string& what, int error);

    ResultName name_;
    int first_number_;
    WhenTaken when_taken_;
    std::string temp_;
    int fd_ = -1;
    bool handed_over_ = false;
    bool committed_ = false;
};

// Writes `bytes` as the file `name` whole (PendingFile); returns the path taken. The one way the
// program writes a file of its own in one piece.
std::string write_file_whole(const ResultName& name, std::string_view bytes, WhenTaken when_taken,
                             int first_number = 1);

// A result file, which never replaces anything.
inline std::string write_result_file(const ResultName& name, std::string_view bytes,
                                     int first_number = 1) {
    return write_file_whole(name, bytes, WhenTaken::NextNumber, first_number);
}

}  // namespace skelvanto
