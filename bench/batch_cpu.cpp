/*
 * Measures how much of the cores' time a command's batch mode uses, by spawning it once per job
 * count over the same videos. measure_batch_cpu prepares the videos, manifest and settings in one
 * folder; run_batch then starts the command, samples its threads through /proc until it ends and
 * takes its CPU time from wait4. The run.json files under the output folder are read after that,
 * for the tables and for the sweep in empty_slots. The main figures travel back in BatchFigures,
 * so that the goal lines stand together at the end.
 */
#include "batch_cpu.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "sample_video.h"

extern char** environ;

namespace skelvanto::bench {

namespace fs = std::filesystem;

namespace {

// The manifest's row count. run_batch also divides by it for videos/s, so it must match the list
// it is given.
constexpr int kVideos = 8;
// A share from 0 to 1. Missing it prints NOT MET but does not change the exit code.
constexpr double kGoal = 0.90;

// The compiler cannot check the arguments against the format through this template, so each caller
// must match them by hand.
template <typename... Args>
void say(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

// The realtime clock, not a steady one: empty_slots sets these times against the started and ended
// times that the runs record in seconds since 1970.
double unix_now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The machine's busy and idle time in seconds over all its cores, from /proc/stat.
struct MachineTimes {
    double busy = 0;
    double idle = 0;
};

// The counters run from boot, so one reading means little; run_batch subtracts two. The first line
// of /proc/stat sums the cores, and its label is read off before the numbers.
MachineTimes machine_times() {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label;
    std::vector<double> ticks;
    double value = 0;
    // Stops after steal: the guest columns behind it are already part of user and nice and would
    // count twice. Columns that cannot be read become 0 in the resize below.
    while (ticks.size() < 8 && in >> value)
        ticks.push_back(value);
    ticks.resize(8, 0);
    const double per_second = double(sysconf(_SC_CLK_TCK));
    MachineTimes t;
    // user nice system idle iowait irq softirq steal
    t.idle = (ticks[3] + ticks[4]) / per_second;
    // Steal counts as busy, so run_batch reports it among the time taken by others, while waiting
    // for the disk counts as idle.
    t.busy = (ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6] + ticks[7]) / per_second;
    return t;
}

// Asks for the affinity mask first, so that a process confined to 4 of 16 cores gets 4. The result
// is at least 1, even where hardware_concurrency knows nothing and returns 0, because callers
// divide by it.
int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// What one run's run.json says of its time.
struct RunTimes {
    std::string video;
    // Stays false when run.json gives no timing; run_batch then leaves the run out of the sums and
    // of empty_slots.
    bool recorded = false;
    double started = 0, ended = 0;  // seconds since 1970
    double wall = 0, cpu = 0;
    // Indexed in the order of kPhases.
    double phase_wall[3] = {}, phase_cpu[3] = {};
    double decode = 0, encode = 0, pictures = 0, run_frames = 0;
    int cores = 0;
};

// Both the JSON keys and the printed labels. The order must match the column headings in
// run_batch, and the loops over phases count to 3.
constexpr const char* kPhases[] = {"start_up", "frames", "finishing"};

// Qt's JSON calls answer a missing file, broken text or an absent key with empty values, so those
// cases all end at the isEmpty check. A single missing number inside a present timing object reads
// as 0.
RunTimes read_run(const fs::path& folder, const std::string& video) {
    RunTimes t;
    t.video = video;
    std::ifstream in(folder / "run.json");
    std::stringstream text;
    text << in.rdbuf();
    const QJsonObject timing = QJsonDocument::fromJson(QByteArray::fromStdString(text.str()))
                                   .object()["timing"]
                                   .toObject();
    if (timing.isEmpty())
        return t;
    t.recorded = true;
    t.started = timing["started_unix_s"].toDouble();
    t.ended = timing["ended_unix_s"].toDouble();
    t.wall = timing["wall_s"].toDouble();
    t.cpu = timing["cpu_s"].toDouble();
    t.cores = timing["cores"].toInt();
    const QJsonObject phases = timing["phases"].toObject();
    for (int p = 0; p < 3; ++p) {
        t.phase_wall[p] = phases[kPhases[p]].toObject()["wall_s"].toDouble();
        t.phase_cpu[p] = phases[kPhases[p]].toObject()["cpu_s"].toDouble();
    }
    const QJsonObject threads = timing["threads"].toObject();
    t.run_frames = threads["run_frames_cpu_s"].toDouble();
    t.decode = threads["decode_cpu_s"].toDouble();
    t.encode = threads["encode_cpu_s"].toDouble();
    t.pictures = threads["pictures_cpu_s"].toDouble();
    return t;
}

// Gives 0 instead of dividing by zero, for instance when the batch ended before a sample was
// taken.
double share(double part, double whole) {
    return whole > 0 ? part / whole : 0;
}

// Job slots left empty over the batch, in slot-seconds: before its first run started, while
// runs were still to start (one run ended, the next not yet begun), and at its end, when no run
// was left to start.
struct EmptySlots {
    double before_first = 0;
    double between = 0;
    double tail = 0;
};

// Sweeps over the starts and ends in time order and books each stretch between them. With 2 jobs,
// a batch from 0 to 8 and runs 1-4, 1-5 and 5-7: 1 s x 2 slots before the first, 1 s x 1 slot
// between (4 to 5), and at the end 2 s x 1 plus 1 s x 2 = 4 slot-seconds.
EmptySlots empty_slots(const std::vector<RunTimes>& runs, int jobs, double batch_start,
                       double batch_end) {
    std::vector<std::pair<double, int>> events;  // time, +1 start / -1 end
    for (const RunTimes& r : runs) {
        events.emplace_back(r.started, +1);
        events.emplace_back(r.ended, -1);
    }
    // Pairs with equal times sort by the second value, so an end (-1) comes before a start (+1)
    // and a slot handed over at one instant never counts as two running.
    std::sort(events.begin(), events.end());
    EmptySlots gaps;
    int running = 0, started = 0;
    double at = batch_start;
    const int total = static_cast<int>(runs.size());
    auto account = [&](double until) {
        const double span = std::max(0.0, until - at);
        // Only slots that a waiting run could fill count as empty here. With 4 jobs, 1 run going
        // and 1 waiting, that is min(4, 2) - 1 = 1, not 3.
        const int empty = std::max(0, std::min(jobs, total - started + running) - running);
        if (started == 0)
            gaps.before_first += span * jobs;
        else if (started < total)
            gaps.between += span * empty;
        else
            gaps.tail += span * std::max(0, jobs - running);
        // Never moves back, so an event stamped before batch_start adds nothing and does not
        // stretch the next span.
        at = std::max(at, until);
    };
    for (const auto& [time, change] : events) {
        // Books the stretch before this event under the old counts, so it must come before they
        // change.
        account(time);
        running += change;
        started += change > 0;
    }
    // The time from the last run's end until the batch itself was gone.
    account(batch_end);
    return gaps;
}

// The threads of the batch and of its runs that are running or ready to run (state R), sampled
// while the batch goes: what the batch asks of the cores whatever other processes take of them.
struct Runnable {
    long samples = 0;
    long at_least_cores = 0;  // samples with as many runnable threads as cores, or more
    double filled = 0;        // the sum over samples of min(runnable, cores) / cores
};

// A file of /proc, or "" when its process or thread ended while it was read (the read then
// fails with ESRCH, which the stream reports by throwing).
std::string proc_text(const fs::path& path) {
    try {
        // The iterators read the stream's buffer directly, so an exception from it reaches the
        // catch instead of becoming a state bit. A file that cannot be opened gives an empty
        // string.
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Returns 0 when the process is already gone: with the error code passed, a folder that cannot be
// opened gives an empty range.
int runnable_threads_of(pid_t pid) {
    int runnable = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = proc_text(task.path() / "stat");
        // The thread's name stands in parentheses and may itself hold spaces or parentheses, so
        // the last one is the mark to count from. In "12 (a) b) R 1" the state letter is two
        // characters after it.
        const auto name_end = stat.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < stat.size() &&
            stat[name_end + 2] == 'R')
            ++runnable;
    }
    return runnable;
}

// The batch and its children.
void sample_runnable(pid_t batch, int cores, Runnable& r) {
    int runnable = runnable_threads_of(batch);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Process folders have names made of digits alone. The test also ensures that stol below
        // gets a number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = proc_text(entry.path() / "stat");
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        // After the name come the state and then the parent's process id.
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == batch)
            runnable += runnable_threads_of(static_cast<pid_t>(std::stol(name)));
    }
    ++r.samples;
    r.at_least_cores += runnable >= cores;
    // Capped for each sample, so that a crowded moment cannot make up for an idle one: on 4 cores,
    // 6 runnable threads add 1 and 3 add 0.75.
    r.filled += double(std::min(runnable, cores)) / cores;
}

struct BatchFigures {
    int jobs = 0;
    double cpu_use = 0;
    double demand = 0;  // the share of the cores its runnable threads could fill
    // Stays false when the command could not be started or did not exit with 0; the shares are
    // then still 0.
    bool ok = false;
};

BatchFigures run_batch(const fs::path& dir, const std::string& cli, int jobs,
                       const std::vector<std::string>& videos) {
    BatchFigures figures;
    figures.jobs = jobs;
    const fs::path out = dir / ("out-" + std::to_string(jobs));
    // A kept folder may hold results of an earlier batch, and read_run would take their run.json
    // for this one's.
    fs::remove_all(out);
    const std::string err_path = (dir / ("batch-" + std::to_string(jobs) + ".err")).string();
    std::vector<std::string> args = {cli,
                                     "batch",
                                     (dir / "manifest.csv").string(),
                                     "--settings",
                                     (dir / "settings.toml").string(),
                                     "--jobs",
                                     std::to_string(jobs),
                                     "--out",
                                     out.string()};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The batch's normal output would mix with the tables, so it is dropped; its errors go to a
    // file that the failure message names.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const MachineTimes machine_before = machine_times();
    const double start = unix_now();
    pid_t pid = 0;
    // Returns the error number itself. No shell is involved, so paths with spaces need no quoting.
    const int failed = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        say("--jobs %d: cannot start %s\n", jobs, cli.c_str());
        return figures;
    }
    int status = 0;
    rusage usage{};
    Runnable runnable;
    const int n = cores();
    for (;;) {
        // Returns 0 while the batch runs. On its end it also fills in the CPU time of the batch
        // and of the children it waited for. The end is noticed up to one scan and one sleep late,
        // which the wall time includes.
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        // The batch has not been reaped yet, so its process id cannot belong to another process.
        sample_runnable(pid, n, runnable);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double end = unix_now();
    const MachineTimes machine_after = machine_times();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        say("--jobs %d: the batch failed (status %d); see %s\n", jobs, status, err_path.c_str());
        return figures;
    }
    figures.ok = true;

    // The batch's own time and that of every run it waited for.
    const double cpu = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec * 1e-6 +
                       double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec * 1e-6;
    const double wall = end - start;
    // For example, 40 CPU seconds in 10 s on 8 cores are 40 / 80 = 0.5.
    figures.cpu_use = share(cpu, wall * n);
    const double machine_busy = machine_after.busy - machine_before.busy;
    const double machine_idle = machine_after.idle - machine_before.idle;
    const double machine_all = machine_busy + machine_idle;
    say("\n--jobs %d: %d videos in %.2f s, %.2f videos/s; CPU %.2f s\n", jobs, kVideos, wall,
        kVideos / wall, cpu);
    say("  batch CPU use %.0f %% of %d cores; the machine meanwhile: %.0f %% idle, %.0f %% "
        "taken by other processes\n",
        100 * figures.cpu_use, n, 100 * share(machine_idle, machine_all),
        100 * share(std::max(0.0, machine_busy - cpu), machine_all));

    figures.demand = share(runnable.filled, double(runnable.samples));
    say("  runnable threads of the batch (%ld samples): as many as cores in %.0f %% of them; "
        "cores they could fill: %.0f %%\n",
        runnable.samples, 100 * share(double(runnable.at_least_cores), double(runnable.samples)),
        100 * figures.demand);

    std::vector<RunTimes> runs;
    // Expects each run's results in a folder named after the video without its extension: v1.avi
    // in out-2/v1.
    for (const std::string& video : videos)
        runs.push_back(read_run(out / fs::path(video).stem(), video));
    say("  %-7s %6s %6s %5s %5s | %-17s | %-17s | %-17s | %6s %6s %6s %6s\n", "video", "wall",
        "cpu", "cores", "given", "start-up wall cpu", "frames wall cpu", "finishing wall cpu",
        "run", "decode", "encode", "pictur");
    std::vector<RunTimes> recorded;
    double phase_wall[3] = {}, phase_cpu[3] = {};
    for (const RunTimes& r : runs) {
        if (!r.recorded) {
            say("  %-7s no timing in its run.json\n", r.video.c_str());
            continue;
        }
        recorded.push_back(r);
        say("  %-7s %6.2f %6.2f %5.2f %5d |", r.video.c_str(), r.wall, r.cpu, share(r.cpu, r.wall),
            r.cores);
        for (int p = 0; p < 3; ++p) {
            say(" %7.2f %4.2f %4.2f |", r.phase_wall[p], r.phase_cpu[p],
                share(r.phase_cpu[p], r.phase_wall[p]));
            phase_wall[p] += r.phase_wall[p];
            phase_cpu[p] += r.phase_cpu[p];
        }
        say(" %6.2f %6.2f %6.2f %6.2f\n", r.run_frames, r.decode, r.encode, r.pictures);
    }
    say("  (cores = CPU over wall time; each phase: wall s, CPU s, cores)\n");
    for (int p = 0; p < 3 && !recorded.empty(); ++p) {
        say("  all runs' %-9s %7.2f s wall, %7.2f s CPU, %.2f cores\n", kPhases[p], phase_wall[p],
            phase_cpu[p], share(phase_cpu[p], phase_wall[p]));
    }
    // Runs that finish count until they end, so that a batch that starts the next video while
    // one writes its files shows no empty slot there.
    const EmptySlots gaps = empty_slots(recorded, jobs, start, end);
    // A run without times would look like an empty slot, so the line is printed only when all of
    // them are known.
    if (recorded.size() == runs.size())
        say("  job slots empty (slot-seconds): %.2f before the first run, %.2f between runs, %.2f "
            "at the end (no video left to start)\n",
            gaps.before_first, gaps.between, gaps.tail);
    // Idle here means not used by this batch; what other processes took is included.
    say("  core-seconds idle in all: %.2f of %.2f\n", std::max(0.0, wall * n - cpu), wall * n);
    return figures;
}

}  // namespace

int measure_batch_cpu(const fs::path& dir, int frames, const std::string& cli,
                      const std::vector<int>& jobs) {
    // Checked before the videos are made, so that a wrong path fails at once.
    if (::access(cli.c_str(), X_OK) != 0) {
        say("cannot run %s (give the command with --cli)\n", cli.c_str());
        return 1;
    }
    say("command: %s\nvideos: %d of 640x480, %d frames each, every result file written\n",
        cli.c_str(), kVideos, frames);
    const fs::path first = dir / "v1.avi";
    // One video is drawn and the rest are copies of it, which gives each run the same work. A
    // v1.avi already in the folder is used as it stands.
    if (!fs::exists(first) && !tools::write_sample_video(first.string(), frames, 640, 480, 30)) {
        say("cannot write %s\n", first.string().c_str());
        return 1;
    }
    std::vector<std::string> videos;
    std::ofstream manifest(dir / "manifest.csv");
    manifest << "video\n";
    for (int i = 1; i <= kVideos; ++i) {
        const std::string name = "v" + std::to_string(i) + ".avi";
        // Copying v1.avi onto itself would fail. The others are overwritten so that leftovers
        // cannot differ from it.
        if (i > 1)
            fs::copy_file(first, dir / name, fs::copy_options::overwrite_existing);
        manifest << name << "\n";
        videos.push_back(name);
    }
    // Flushes the rows to disk before the command reads them. The settings file below is complete
    // for the same reason: its stream is a temporary that closes at the end of the statement.
    manifest.close();
    std::ofstream(dir / "settings.toml") << "[frames]\nend = 0\n";

    std::vector<BatchFigures> results;
    // One batch after the other, so that they do not compete for the cores.
    for (const int j : jobs)
        results.push_back(run_batch(dir, cli, j, videos));
    say("\n");
    int code = 0;
    for (const BatchFigures& f : results) {
        if (!f.ok) {
            // A failed batch has no figures to judge, but the goal lines of the others are still
            // printed.
            code = 1;
            continue;
        }
        say("goal: batch CPU use %.0f %% >= %.0f %%: %s (--jobs %d; its runnable threads could "
            "fill %.0f %% of the cores)\n",
            100 * f.cpu_use, 100 * kGoal, f.cpu_use >= kGoal ? "met" : "NOT MET", f.jobs,
            100 * f.demand);
    }
    return code;
}

}  // namespace skelvanto::bench
