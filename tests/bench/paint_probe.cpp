// The measuring half of start_paint.sh: starts a program on the X display
// and times how long it takes, from the exec, until a pixel of the screen
// shows the colour the program's first painted content has there; then,
// a while after that, sums the proportional set size (PSS) of the program
// and every process it started, and ends them all.
//
// PSS shares each page among all the processes that map it, on the whole
// machine: while other programs built on the same web engine run, the
// engine's code pages are split among more processes and the figure drops
// (by a third and more on a busy machine), whichever program is measured. So
// beside it the probe counts the physical pages that the tree holds, each
// once however many of its processes map it (from /proc/PID/pagemap, whose
// frame numbers only root may read): the PSS the tree would have if nothing
// outside it shared a page, which no other process can move. Of those, the
// pages that no file backs (heaps, stacks, compiled code) are counted apart.
//
//   paint_probe X Y RRGGBB SETTLE_MS LIMIT_MS PROGRAM [ARGUMENT...]
//   paint_probe --dump X Y W H OUT.ppm     a picture of that part of the screen
//
// Prints one line of JSON: {"paintMs":…,"pssKiB":…,"heldKiB":…,"heldAnonKiB":…,
// "processes":…,"byProcess":[[name, PSS KiB, alone KiB], …]}; paintMs is null
// when the colour did not show within LIMIT_MS; the held figures are null
// when the frame numbers cannot be read. A process's alone KiB counts the pages
// that no other process of the tree maps.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr auto poll_interval = std::chrono::microseconds(500);
constexpr int colour_tolerance = 6;  // per channel: dithering and rounding
constexpr int kill_grace_ms = 3000;
constexpr int kill_poll_ms = 20;
constexpr std::uint64_t page_bytes = 4096;
constexpr std::uint64_t pagemap_present = std::uint64_t{1} << 63;
constexpr std::uint64_t pagemap_frame_mask = (std::uint64_t{1} << 55) - 1;

struct Rgb {
    int red;
    int green;
    int blue;
};

Rgb pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
            static_cast<int>(value & 0xff)};
}

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a.red - b.red) <= colour_tolerance && std::abs(a.green - b.green) <= colour_tolerance &&
           std::abs(a.blue - b.blue) <= colour_tolerance;
}

// The parent of every process, read from /proc/PID/stat.
std::vector<std::pair<int, int>> process_parents() {
    std::vector<std::pair<int, int>> parents;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return parents;
    while (const dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        parents.emplace_back(pid, parent);
    }
    closedir(proc);
    return parents;
}

std::set<int> tree_of(int root) {
    std::set<int> tree{root};
    const auto parents = process_parents();
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) != 0 && tree.insert(pid).second) grew = true;
        }
    }
    return tree;
}

long pss_kib(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(1 << 12, '\n');
    }
    return 0;
}

// The resident mappings of a process: address range and whether a file backs
// it, from smaps (a mapping without resident pages is skipped, so the large
// reservations of the script engine cost nothing to read).
struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool file = false;
};

std::vector<Mapping> resident_mappings(int pid) {
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    Mapping current;
    bool have = false;
    while (std::getline(smaps, line)) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            current.start = std::stoull(line.substr(0, dash), nullptr, 16);
            current.end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            // Fields: range, permissions, offset, device, inode, path; a path
            // of a file starts with '/' (not "[heap]", "memfd:", "SYSV…").
            std::istringstream fields(line);
            std::string skip;
            std::string path;
            for (int i = 0; i < 5; ++i) fields >> skip;
            fields >> path;
            current.file = !path.empty() && path.front() == '/';
            have = true;
        } else if (have && line.rfind("Rss:", 0) == 0) {
            if (std::atol(line.c_str() + 4) > 0) mappings.push_back(current);
            have = false;
        }
    }
    return mappings;
}

struct Frames {
    std::unordered_map<std::uint64_t, bool> file_by_frame;  // of one process
    bool readable = false;                                  // some frame number was not 0
};

Frames resident_frames(int pid) {
    Frames frames;
    const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
    if (pagemap < 0) return frames;
    std::vector<std::uint64_t> entries;
    for (const Mapping& mapping : resident_mappings(pid)) {
        const std::uint64_t pages = (mapping.end - mapping.start) / page_bytes;
        entries.resize(pages);
        const auto bytes = static_cast<std::size_t>(pages * sizeof(std::uint64_t));
        const auto offset = static_cast<off_t>(mapping.start / page_bytes * sizeof(std::uint64_t));
        if (pread(pagemap, entries.data(), bytes, offset) != static_cast<ssize_t>(bytes)) continue;
        for (const std::uint64_t entry : entries) {
            if ((entry & pagemap_present) == 0) continue;
            const std::uint64_t frame = entry & pagemap_frame_mask;
            if (frame == 0) continue;  // hidden from a reader without the right to see it
            frames.readable = true;
            frames.file_by_frame.emplace(frame, mapping.file);
        }
    }
    close(pagemap);
    return frames;
}

int dump(int argc, char** argv) {
    if (argc != 7) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    std::ofstream out(argv[6], std::ios::binary);
    out << "P6\n" << w << ' ' << h << "\n255\n";
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const unsigned long value = XGetPixel(image, column, row);
            out.put(static_cast<char>((value >> 16) & 0xff));
            out.put(static_cast<char>((value >> 8) & 0xff));
            out.put(static_cast<char>(value & 0xff));
        }
    }
    XDestroyImage(image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--dump") return dump(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: paint_probe X Y RRGGBB SETTLE_MS LIMIT_MS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const unsigned long hex = std::strtoul(argv[3], nullptr, 16);
    const Rgb wanted{static_cast<int>((hex >> 16) & 0xff), static_cast<int>((hex >> 8) & 0xff),
                     static_cast<int>(hex & 0xff)};
    const auto settle = std::chrono::milliseconds(std::atoi(argv[4]));
    const auto limit = std::chrono::milliseconds(std::atoi(argv[5]));

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "paint_probe: no display\n");
        return 1;
    }
    if (near(pixel_at(display, x, y), wanted)) {
        std::fprintf(stderr, "paint_probe: the screen shows the colour before the start\n");
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        setpgid(0, 0);  // one group: the program and whatever it starts
        // Our standard output carries the result alone.
        const int null_output = open("/dev/null", O_WRONLY);
        if (null_output >= 0) dup2(null_output, STDOUT_FILENO);
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    setpgid(child, child);

    std::string paint = "null";
    while (std::chrono::steady_clock::now() - started < limit) {
        if (near(pixel_at(display, x, y), wanted)) {
            const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
            paint = std::to_string(static_cast<long>(elapsed.count() + 0.5));
            break;
        }
        if (waitpid(child, nullptr, WNOHANG) == child) break;  // ended before it painted
        std::this_thread::sleep_for(poll_interval);
    }

    long pss = 0;
    std::size_t processes = 0;
    std::string by_process;  // ["name", PSS KiB, alone KiB], per process of the tree
    std::string held = "null";
    std::string held_anon = "null";
    if (paint != "null") {
        std::this_thread::sleep_for(settle);
        struct Process {
            std::string name;
            long pss = 0;
            Frames frames;
        };
        std::vector<Process> tree;
        for (const int pid : tree_of(child)) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            Process process;
            std::getline(comm, process.name);
            process.pss = pss_kib(pid);
            process.frames = resident_frames(pid);
            tree.push_back(std::move(process));
        }
        // How many processes of the tree map each frame.
        std::unordered_map<std::uint64_t, std::pair<int, bool>> mappers;  // frame -> (count, file)
        bool readable = false;
        for (const Process& process : tree) {
            readable = readable || process.frames.readable;
            for (const auto& [frame, file] : process.frames.file_by_frame) {
                auto& entry = mappers.try_emplace(frame, 0, file).first->second;
                ++entry.first;
            }
        }
        if (readable) {
            std::uint64_t anon_pages = 0;
            for (const auto& [frame, entry] : mappers) anon_pages += entry.second ? 0 : 1;
            held = std::to_string(mappers.size() * page_bytes / 1024);
            held_anon = std::to_string(anon_pages * page_bytes / 1024);
        }
        for (const Process& process : tree) {
            pss += process.pss;
            ++processes;
            std::uint64_t alone = 0;  // frames no other process of the tree maps
            for (const auto& mapped : process.frames.file_by_frame) {
                alone += mappers.at(mapped.first).first == 1 ? 1U : 0U;
            }
            by_process += (by_process.empty() ? "" : ",") + std::string("[\"") + process.name + "\"," +
                          std::to_string(process.pss) + "," +
                          (readable ? std::to_string(alone * page_bytes / 1024) : std::string("null")) + "]";
        }
    }

    kill(-child, SIGTERM);
    for (int waited = 0; waited < kill_grace_ms; waited += kill_poll_ms) {
        if (waitpid(child, nullptr, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_poll_ms));
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);

    std::printf("{\"paintMs\":%s,\"pssKiB\":%ld,\"heldKiB\":%s,\"heldAnonKiB\":%s,\"processes\":%zu,\"byProcess\":[%s]}\n",
                paint.c_str(), pss, held.c_str(), held_anon.c_str(), processes, by_process.c_str());
    return 0;
}
