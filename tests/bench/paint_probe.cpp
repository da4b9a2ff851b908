// The measuring half of start_paint.sh: starts a program on the X display
// and times how long it takes, from the exec, until a pixel of the screen
// shows the colour the program's first painted content has there; then,
// a while after that, sums the proportional set size (PSS) of the program
// and every process it started, and ends them all.
//
//   paint_probe X Y RRGGBB SETTLE_MS LIMIT_MS PROGRAM [ARGUMENT...]
//   paint_probe --dump X Y W H OUT.ppm     a picture of that part of the screen
//
// Prints one line of JSON: {"paintMs":…,"pssKiB":…,"processes":…,
// "byProcess":[[name, KiB], …]}; paintMs is null when the colour did not show
// within LIMIT_MS.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto poll_interval = std::chrono::microseconds(500);
constexpr int colour_tolerance = 6;  // per channel: dithering and rounding
constexpr int kill_grace_ms = 3000;
constexpr int kill_poll_ms = 20;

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
    std::string by_process;  // "name":KiB, per process of the tree
    if (paint != "null") {
        std::this_thread::sleep_for(settle);
        for (const int pid : tree_of(child)) {
            const long own = pss_kib(pid);
            pss += own;
            ++processes;
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            by_process += (by_process.empty() ? "" : ",") + std::string("[\"") + name + "\"," + std::to_string(own) + "]";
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

    std::printf("{\"paintMs\":%s,\"pssKiB\":%ld,\"processes\":%zu,\"byProcess\":[%s]}\n", paint.c_str(), pss,
                processes, by_process.c_str());
    return 0;
}
