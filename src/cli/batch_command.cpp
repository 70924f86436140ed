#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/command_options.h"
#include "cli/csv.h"
#include "cli/interrupt.h"
#include "cli/output_folder.h"
#include "cli/run_record.h"
#include "cli/track_options.h"
#include "common/number_text.h"
#include "common/processing_threads.h"
#include "common/whole_file.h"
#include "parameters/settings_file.h"
#include "tracking/leftovers.h"

extern char** environ;

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

// In a forked child: closes what an exec would close (every descriptor marked close-on-exec),
// takes `environment` as its own, and runs `skelvanto track` with `args` as a started program
// would. Returns its exit code.
int run_in_child(const std::vector<std::string>& args, char** environment) {
    std::vector<int> to_close;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > STDERR_FILENO && fd != own && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0)
                to_close.push_back(fd);
        }
        ::closedir(fds);
    }
    for (const int fd : to_close)
        ::close(fd);
    environ = environment;
    skelvanto::core_budget = cores_from_environment();
    const int code = run_reporting_failures([&] { return track_command(args); });
    std::fflush(nullptr);
    return code;
}

// One video of the manifest, with what its row adds to the common settings.
struct Job {
    int line = 0;
    std::string video;
    // What the settings files (the common ones, then the row's own) hold, as the batch read them;
    // none when there are no files.
    std::shared_ptr<const RunSettings> files;
    std::vector<std::string> assignments;  // "key=value"
    std::string field_log;                 // the row's field_log cell, "" for none
    fs::path folder;
};

std::string read_text(const std::string& path) {
    try {
        return read_whole_file(path);
    } catch (const WholeFileError& e) {
        throw CommandFailure{kExitUsage, e.what()};
    }
}

// The manifest's rows as jobs, each checked as track would check its settings, so that a
// mistake in any row stops the batch before a video is read. Each distinct list of settings
// files is read and parsed once, however many rows name it, and the runs are given what was
// read here: a file changed while the batch runs changes none of them.
std::vector<Job> read_jobs(const BatchOptions& o) {
    const std::vector<CsvRow> rows = parse_csv(read_text(o.manifest), o.manifest);
    if (rows.empty())
        throw CommandFailure{kExitUsage, o.manifest + ": no header row"};
    if (rows.size() == 1)
        throw CommandFailure{kExitUsage, o.manifest + ": no videos in the manifest"};
    const std::vector<std::string>& header = rows[0].cells;
    const auto video_column = std::find(header.begin(), header.end(), "video");
    if (video_column == header.end()) {
        throw CommandFailure{kExitUsage, o.manifest + " line " + std::to_string(rows[0].line) +
                                             ": no \"video\" column"};
    }
    const fs::path base = fs::u8path(o.manifest).parent_path();
    auto relative_to_manifest = [&](const std::string& path) {
        const fs::path p = fs::u8path(path);
        return (p.is_absolute() || base.empty() ? p : base / p).string();
    };
    std::vector<Job> jobs;
    std::map<fs::path, int> folders;
    std::map<std::vector<fs::path>, std::shared_ptr<const RunSettings>> read_files;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        const std::string where = o.manifest + " line " + std::to_string(row.line);
        if (row.cells.size() > header.size())
            throw CommandFailure{kExitUsage, where + ": more cells than the header has columns"};
        Job job;
        job.line = row.line;
        std::vector<std::string> files = o.settings_files;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const std::string& cell = row.cells[c];
            if (header[c] == "video")
                job.video = cell.empty() ? cell : relative_to_manifest(cell);
            else if (cell.empty())
                continue;
            else if (header[c] == "settings")
                files.push_back(relative_to_manifest(cell));
            else if (header[c] == "field_log")
                job.field_log = relative_to_manifest(cell);
            else
                job.assignments.push_back(header[c] + "=" + cell);
        }
        if (job.video.empty())
            throw CommandFailure{kExitUsage, where + ": the video cell is empty"};
        std::vector<std::string> sets = o.assignments;
        sets.insert(sets.end(), o.frames_sets.begin(), o.frames_sets.end());
        sets.insert(sets.end(), job.assignments.begin(), job.assignments.end());
        try {
            RunSettings settings;
            if (!files.empty()) {
                std::vector<fs::path> key;
                for (const std::string& file : files) {
                    std::error_code ec;
                    const fs::path canonical = fs::canonical(fs::u8path(file), ec);
                    key.push_back(ec ? fs::u8path(file) : canonical);
                }
                std::shared_ptr<const RunSettings>& read = read_files[key];
                if (!read)
                    read = std::make_shared<const RunSettings>(layered(files, {}));
                job.files = read;
                settings = *read;
            }
            for (const std::string& assignment : sets)
                apply_set(settings, assignment);
        } catch (const SettingsError& e) {
            throw CommandFailure{kExitUsage, where + ": " + e.what()};
        }
        const fs::path stem_name = fs::u8path(job.video).stem();
        job.folder = output_folder_for(
            job.video,
            o.out_dir ? std::optional<std::string>((fs::u8path(*o.out_dir) / stem_name).string())
                      : std::nullopt);
        std::error_code ec;
        fs::path key = fs::weakly_canonical(job.folder, ec);
        if (ec)
            key = job.folder.lexically_normal();
        if (const auto [it, fresh] = folders.emplace(key, row.line); !fresh) {
            throw CommandFailure{kExitUsage, where + ": its folder " + job.folder.string() +
                                                 " is also that of line " +
                                                 std::to_string(it->second)};
        }
        jobs.push_back(std::move(job));
    }
    if (o.row) {
        if (*o.row > static_cast<long long>(jobs.size())) {
            throw CommandFailure{kExitUsage, "--row " + std::to_string(*o.row) + ": " + o.manifest +
                                                 " has " + std::to_string(jobs.size()) +
                                                 " video rows"};
        }
        return {jobs[*o.row - 1]};
    }
    return jobs;
}

struct Running {
    pid_t pid = 0;
    std::size_t job = 0;
    std::string run_id;  // what the run writes into its record
    std::string err_path;
    std::string settings_path;  // the settings the run was given, or ""
    std::chrono::steady_clock::time_point started;
    // The read end of the pipe on which the run tells that its frames are done; -1 once it has
    // told, or ended, or when there is none.
    int frames_done_fd = -1;
    // Its frames are done: it writes its result files, on one core, and no longer counts among
    // the jobs.
    bool finishing = false;
};

// The last line the child wrote on standard error.
std::string last_line(const std::string& err_path) {
    std::ifstream in(err_path);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty())
            last = line;
    }
    return last;
}

std::string on_one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

const char* status_word(int code) {
    if (code == kExitDone)
        return "done";
    return code >= 128 ? "interrupted" : "failed";
}

// How a video's run ended, as its line tells it.
struct Outcome {
    int code = kExitDone;
    const char* word = "done";
    std::string note;  // in parentheses after the line, or ""
};

// The outcome from the record the run left in its folder. The run's standard error is the
// fallback, for a run that ended before its record was its own or finished: a refusal before the
// run (its last line says why), or a death by a signal (the line says so).
Outcome outcome_of(const Running& r, const fs::path& folder, int status) {
    const int process_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                   : kExitVideo;
    std::optional<QJsonObject> record;
    try {
        record = read_run_json(folder);
    } catch (const CommandFailure&) {
        // Not a record to read: the run's standard error says why it refused.
    }
    const bool own = record && record->value("run_id").toString().toStdString() == r.run_id;
    const QString recorded_status = own ? record->value("status").toString() : QString();
    if (own && recorded_status != "unfinished") {
        Outcome o;
        o.code = record->value("exit_status").toInt(process_code);
        o.word = status_word(o.code);
        if (o.code != kExitDone) {
            const std::string message = record->value("message").toString().toStdString();
            o.note = "skelvanto track: " + on_one_line(message.empty() ? "stopped" : message);
        }
        return o;
    }
    const std::string words = r.err_path.empty() ? std::string() : last_line(r.err_path);
    Outcome o{process_code, status_word(process_code), {}};
    if (WIFSIGNALED(status)) {
        o.note =
            "killed by signal " + std::to_string(WTERMSIG(status)) +
            (own ? " during its run, its run.json still unfinished" : " before writing run.json");
        if (!words.empty())
            o.note += "; last words: " + words;
    } else if (process_code == kExitDone) {
        // A run that has nothing to do leaves the folder as it is: its record is the earlier
        // run's, finished with the same settings.
        if (record)
            o.word = "skipped";
        else
            o.note = "no run.json";
    } else {
        o.note = words;
    }
    return o;
}

// A name for each run that no other run into the same folder has had.
std::string new_run_id(std::size_t job) {
    static const std::string batch = [] {
        std::random_device random;
        char text[40];
        std::snprintf(text, sizeof text, "%08x%08x-%d", random(), random(),
                      static_cast<int>(::getpid()));
        return std::string(text);
    }();
    return batch + "-" + std::to_string(job + 1);
}

class Batch {
  public:
    Batch(const BatchOptions& o, std::vector<Job> jobs) : o_(o), jobs_(std::move(jobs)) {
        cores_per_job_ = std::max(1, available_cores() / std::max(1, o_.jobs));
    }
    ~Batch() {
        if (!settings_dir_.empty()) {
            std::error_code ec;
            fs::remove_all(settings_dir_, ec);
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    int run() {
        std::size_t next = 0;
        bool stop_starting = false;
        while (next < jobs_.size() || !running_.empty()) {
            if (interrupt_signal() && !forwarded_) {
                forwarded_ = true;
                stop_starting = true;
                for (const Running& r : running_)
                    ::kill(r.pid, interrupt_signal());
            }
            // A run that writes its result files leaves its cores to the next video; at most as
            // many runs finish as there are jobs.
            while (!stop_starting && next < jobs_.size() && working() < o_.jobs &&
                   static_cast<int>(running_.size()) - working() <= o_.jobs) {
                start(next++);
            }
            if (running_.empty())
                break;
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0) {
                wait_for_news();
                continue;
            }
            const auto it = std::find_if(running_.begin(), running_.end(),
                                         [pid](const Running& r) { return r.pid == pid; });
            if (it == running_.end())
                continue;
            if (it->frames_done_fd >= 0)
                ::close(it->frames_done_fd);
            const int code = report(*it, outcome_of(*it, jobs_[it->job].folder, status));
            running_.erase(it);
            if (code != kExitDone && !o_.keep_going)
                stop_starting = true;
        }
        if (next < jobs_.size()) {
            std::fprintf(stderr, "skelvanto batch: %zu of %zu videos not started\n",
                         jobs_.size() - next, jobs_.size());
        }
        if (const int signal = interrupt_signal())
            worst_ = std::max(worst_, 128 + signal);
        return worst_;
    }

  private:
    // The runs that count among the jobs: those not yet writing their result files.
    int working() const {
        return static_cast<int>(std::count_if(running_.begin(), running_.end(),
                                              [](const Running& r) { return !r.finishing; }));
    }

    // Waits (up to 20 ms, or until a signal) for a run to say that its frames are done or to
    // end, and marks the runs that have told.
    void wait_for_news() {
        std::vector<pollfd> fds;
        for (const Running& r : running_) {
            if (r.frames_done_fd >= 0)
                fds.push_back({r.frames_done_fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            return;
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            const auto it = std::find_if(running_.begin(), running_.end(), [&p](const Running& r) {
                return r.frames_done_fd == p.fd;
            });
            char byte = 0;
            // A byte: the frames are done. The end of the pipe without one: the run has ended
            // (or closed it), which waitpid tells.
            it->finishing = it->finishing || ::read(p.fd, &byte, 1) == 1;
            ::close(p.fd);
            it->frames_done_fd = -1;
        }
    }

    // The settings the files gave when the batch read them, as a file for the run; "" when the
    // job has no files. Throws CommandFailure when it cannot be written.
    std::string settings_file(std::size_t index) {
        const Job& job = jobs_[index];
        if (!job.files)
            return {};
        if (settings_dir_.empty()) {
            char dir_template[] = "/tmp/skelvanto-settings-XXXXXX";
            if (!::mkdtemp(dir_template)) {
                throw CommandFailure{
                    kExitResultFile,
                    std::string("cannot make a folder in /tmp: ") + std::strerror(errno)};
            }
            settings_dir_ = dir_template;
        }
        const fs::path path = fs::path(settings_dir_) / (std::to_string(index + 1) + ".toml");
        try {
            replace_file(path, to_toml(*job.files));
        } catch (const SettingsError& e) {
            throw CommandFailure{kExitUsage, e.what()};
        }
        return path.string();
    }

    void start(std::size_t index) {
        const Job& job = jobs_[index];
        // The arguments of `skelvanto track` for this video.
        std::vector<std::string> args = {job.video};
        std::string settings_path;
        try {
            settings_path = settings_file(index);
        } catch (const CommandFailure& f) {
            report(Running{0, index, {}, {}, {}, std::chrono::steady_clock::now()},
                   Outcome{f.code, status_word(f.code), f.what()});
            return;
        }
        if (!settings_path.empty())
            args.insert(args.end(), {"--settings", settings_path});
        // --frames goes over as its assignments, so that a row's own frames cells still
        // override it.
        for (const std::string& s : o_.assignments)
            args.insert(args.end(), {"--set", s});
        for (const std::string& s : o_.frames_sets)
            args.insert(args.end(), {"--set", s});
        for (const std::string& s : job.assignments)
            args.insert(args.end(), {"--set", s});
        args.insert(args.end(), {"--out", job.folder.string(), "--progress", "none"});
        if (!o_.tracked_video)
            args.push_back("--no-video");
        if (o_.force)
            args.push_back("--force");
        if (o_.exports.any())
            args.insert(args.end(), {"--export", exports_list(o_.exports)});
        // The alignment options go with a log only: a row without one runs without.
        const std::string field_log =
            job.field_log.empty() ? o_.field_log.value_or("") : job.field_log;
        if (!field_log.empty()) {
            args.insert(args.end(), {"--field-log", field_log});
            if (o_.field_offset)
                args.insert(args.end(), {"--field-offset", format_real(*o_.field_offset)});
            if (o_.field_flash)
                args.insert(args.end(), {"--field-flash", flash_region_text(*o_.field_flash)});
        }

        char err_template[] = "/tmp/skelvanto-batch-XXXXXX";
        const int err_fd = ::mkostemp(err_template, O_CLOEXEC);
        // Only the write end goes to the run: the runs started later must not hold it, or its
        // end would not come when this run ends.
        int frames_done[2] = {-1, -1};
        if (::pipe2(frames_done, O_CLOEXEC) == 0 && ::fcntl(frames_done[1], F_SETFD, 0) != 0) {
            ::close(frames_done[0]);
            ::close(frames_done[1]);
            frames_done[0] = frames_done[1] = -1;
        }
        const std::string run_id = new_run_id(index);
        const std::string run_id_entry = std::string(kRunIdVariable) + "=";
        const std::string frames_done_entry = std::string(kFramesDoneFdVariable) + "=";
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "SKELVANTO_CORES=", 16) != 0 &&
                std::strncmp(*e, run_id_entry.c_str(), run_id_entry.size()) != 0 &&
                std::strncmp(*e, frames_done_entry.c_str(), frames_done_entry.size()) != 0)
                env_text.emplace_back(*e);
        }
        env_text.push_back("SKELVANTO_CORES=" + std::to_string(cores_per_job_));
        env_text.push_back(run_id_entry + run_id);
        if (frames_done[1] >= 0)
            env_text.push_back(frames_done_entry + std::to_string(frames_done[1]));
        std::vector<char*> envp;
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The run is a fork of this process, which has loaded the libraries a run needs already:
        // a new program would load them again for every video, which takes longer than a short
        // video's frames. Nothing of this process goes over that a new program would not have:
        // no thread runs here, no buffered output is left, and the child closes what an exec
        // would close.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::close(null);
            }
            if (err_fd >= 0) {
                ::dup2(err_fd, STDERR_FILENO);
                ::close(err_fd);
            }
            ::_exit(run_in_child(args, envp.data()));
        }
        const int failed = pid < 0 ? errno : 0;
        if (err_fd >= 0)
            ::close(err_fd);
        if (frames_done[1] >= 0)
            ::close(frames_done[1]);
        Running r{pid,           index,
                  run_id,        err_fd >= 0 ? err_template : "",
                  settings_path, std::chrono::steady_clock::now(),
                  frames_done[0]};
        if (failed != 0) {
            if (frames_done[0] >= 0)
                ::close(frames_done[0]);
            std::fprintf(stderr, "skelvanto batch: cannot start a run: %s\n",
                         std::strerror(failed));
            report(r, Outcome{kExitVideo, status_word(kExitVideo), {}});
            return;
        }
        running_.push_back(r);
    }

    // Prints the video's line; returns its exit code.
    int report(const Running& r, const Outcome& outcome) {
        const Job& job = jobs_[r.job];
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
        if (!r.err_path.empty())
            ::unlink(r.err_path.c_str());
        if (!r.settings_path.empty())
            ::unlink(r.settings_path.c_str());
        ++finished_;
        std::printf("[%zu/%zu] %-11s exit %-3d %7.1f s  %s -> %s", finished_, jobs_.size(),
                    outcome.word, outcome.code, seconds, job.video.c_str(),
                    job.folder.string().c_str());
        if (!outcome.note.empty())
            std::printf("  (%s)", outcome.note.c_str());
        std::printf("\n");
        if (std::fflush(stdout) != 0 && !output_lost_) {
            output_lost_ = true;
            std::fprintf(stderr,
                         "skelvanto batch: standard output does not take the lines (%s); "
                         "the batch goes on\n",
                         std::strerror(errno));
        }
        worst_ = std::max(worst_, outcome.code);
        return outcome.code;
    }

    const BatchOptions& o_;
    std::vector<Job> jobs_;
    bool output_lost_ = false;
    int cores_per_job_ = 1;
    std::vector<Running> running_;
    std::size_t finished_ = 0;
    int worst_ = kExitDone;
    bool forwarded_ = false;
    std::string settings_dir_;  // made for the first run given settings files
};

}  // namespace

int batch_command(const std::vector<std::string>& args) {
    catch_interrupts();
    try {
        const BatchOptions o = parse_batch_options(args);
        std::vector<Job> jobs = read_jobs(o);
        // What killed runs left in the folders, cleared before any run starts; each run clears
        // its own folder again as it starts.
        for (const Job& job : jobs) {
            std::error_code ec;
            if (!fs::is_directory(job.folder, ec))
                continue;
            for (const std::string& line : clear_leftovers(job.folder.string())) {
                std::fprintf(stderr, "skelvanto batch: %s/%s", job.folder.string().c_str(),
                             line.c_str());
            }
        }
        return Batch(o, std::move(jobs)).run();
    } catch (...) {
        return report_failure("batch", std::current_exception());
    }
}

}  // namespace skelvanto::cli
