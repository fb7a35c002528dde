// zelvar-camsim: the simulated camera as a program. It opens a
// pseudo-terminal pair, prints the path of the terminal side and serves the
// camera's serial protocol on it, at the line rate the host sets there.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "camera_setup.h"
#include "pty_link.h"
#include "sim_camera.h"
#include "zelvar_version.h"

namespace {

// The help text is in two parts because the camera options between them come from OptionsHelp,
// which the program does not repeat here. This part therefore has to end with the heading those
// option lines belong under.
const char kUsage[] =
    "usage: zelvar-camsim [OPTIONS]\n"
    "\n"
    "Serves a simulated Zelvar RQ5 camera on a pseudo-terminal. The path of the\n"
    "terminal goes to standard output; open it as a serial device, for example\n"
    "  zelvar-clp --port /dev/pts/5 probe\n"
    "The camera hears only bytes sent at its own rate, which the host sets on the\n"
    "terminal (termios), and switches its rate when register 0x704 is written.\n"
    "Ctrl-C, SIGTERM or end of standard input stops it.\n"
    "Exit status: 0 when stopped, 1 when serving failed, 2 for a wrong command line.\n"
    "\n"
    "Camera:\n";

// Printed straight after the option lines, so it begins with an empty line to close their section.
const char kUsageTail[] =
    "\n"
    "Program:\n"
    "  --link PATH                 also create the symbolic link PATH to the terminal\n"
    "                              and print it instead of the terminal's path\n"
    "  --save-description FILE     write the XML description the camera serves to\n"
    "                              FILE (as it is before compression)\n"
    "  --realtime                  the host's bytes and the answers take the time\n"
    "                              they need on the line\n"
    "  --no-stdin                  keep serving at end of standard input\n"
    "  -v, --verbose               report rate changes and ignored traffic; -vv\n"
    "                              also every frame\n"
    "  -h, --help                  this help\n"
    "  --version                   the program's version\n";

// Gives back exit status 2 so that a caller can report and leave main in one return statement.
int BadArgument(const std::string& text) {
    fprintf(stderr, "zelvar-camsim: %s (see zelvar-camsim --help)\n", text.c_str());
    return 2;
}

}  // namespace

// Arguments are read completely before anything is built. Then the order matters: check the
// options against each other, build the camera, save its description, and serve last, because
// ServePseudoTerminal returns only when serving is over.
int main(int argc, char** argv) {
    zelvar::sim::CameraSetup setup;
    zelvar::sim::LinkSettings link;
    std::string saveDescription;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only the first equals sign splits, so a value may contain more of them: "--model=A=B"
        // gives "--model" and "A=B". Arguments with a single dash are not split.
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            hasValue = true;
        }
        // A value is the next argument, unless that is an option: "--firmware
        // --no-stdin" lacks the firmware text rather than taking the option for it.
        auto takeValue = [&]() -> bool {
            // A value after an equals sign wins and leaves the next argument alone. This is also
            // the way to pass a text that itself starts with two dashes, as in "--model=--x".
            if (hasValue) return true;
            if (i + 1 >= argc || strncmp(argv[i + 1], "--", 2) == 0) return false;
            // Moves the loop's own index, so the value is not read again as an argument.
            value = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            fputs(zelvar::sim::OptionsHelp("").c_str(), stdout);
            fputs(kUsageTail, stdout);
            return 0;
        } else if (arg == "--version") {
            if (hasValue) return BadArgument("--version takes no value");
            printf("zelvar-camsim %s\n", ZELVAR_VERSION_TEXT);
            // Output is buffered, so a failed write may show only at the flush; the exit status
            // then tells a calling script.
            return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
        } else if (arg == "-v" || arg == "--verbose") {
            ++link.verbosity;
        } else if (arg == "-vv") {
            // Counts like two single -v, which reaches the level that prints frames.
            link.verbosity += 2;
        } else if (arg == "--realtime") {
            link.realtime = true;
        } else if (arg == "--no-stdin") {
            link.watchStdin = false;
        } else if (arg == "--link" || arg == "--save-description") {
            // An empty path is refused here because further down an empty string means that the
            // option was not given.
            if (!takeValue() || value.empty()) return BadArgument(arg + " needs a path");
            (arg == "--link" ? link.linkPath : saveDescription) = value;
        } else if (arg.compare(0, 2, "--") == 0 && zelvar::sim::OptionArity(arg.substr(2)) >= 0) {
            const std::string name = arg.substr(2);
            // takeValue runs only for options that need a value, so a flag never swallows what
            // follows it: in "--plain --baud 115200", --plain leaves --baud for the next round.
            if (zelvar::sim::OptionArity(name) == 1 && !takeValue()) return BadArgument(arg + " needs a value");
            if (zelvar::sim::OptionArity(name) == 0 && hasValue) return BadArgument(arg + " takes no value");
            std::string error;
            if (!zelvar::sim::SetOption(&setup, name, value, &error)) return BadArgument(error);
        } else {
            return BadArgument("unknown argument " + arg);
        }
    }

    zelvar::sim::Camera camera;
    std::string error, xml;
    // Has to wait until all arguments are in, since it compares options with each other and they
    // may come in either order.
    if (!zelvar::sim::CheckSetup(setup, "", &error)) return BadArgument(error);
    if (!zelvar::sim::ApplySetup(setup, camera, &error, &xml)) {
        fprintf(stderr, "zelvar-camsim: %s\n", error.c_str());  // a file that cannot be read
        return 1;
    }
    // Done before serving, so the file is complete by the time the terminal's path is printed and
    // a script waiting for that path can read it.
    if (!saveDescription.empty()) {
        FILE* file = fopen(saveDescription.c_str(), "wb");
        const bool saved = file != nullptr && fwrite(xml.data(), 1, xml.size(), file) == xml.size();
        // fclose writes out what is still buffered, so its result counts as much as that of
        // fwrite.
        if (file != nullptr && fclose(file) != 0) return BadArgument("cannot write " + saveDescription);
        if (!saved) return BadArgument("cannot write " + saveDescription + ": " + strerror(errno));
    }
    return zelvar::sim::ServePseudoTerminal(camera, link);
}
