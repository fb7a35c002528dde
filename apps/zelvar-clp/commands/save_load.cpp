// save FILE and load FILE: the camera's settings to a file of FEATURE=VALUE
// lines (save_file.h), and such a file back to the camera.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/output_file.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

// Collects the complete file in memory through the evaluator's callbacks and hands it to output in
// a single Write at the end. The returns before that Write leave no partly filled save under the
// target name.
int StepSave(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("save needs one FILE");
    const std::string& path = step.args[0];
    // Written whole to a file beside the target and renamed over it: an
    // interrupted or failed save leaves an earlier save as it was.
    Output output;
    std::string error;
    // Opened before any value is read, so an unwritable target is reported at once and not after a
    // long pass over the camera.
    if (!output.Open(path, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    Evaluator& evaluator = session.evaluator();
    // Selectors that multiply beyond reason: refused before the first is set.
    const Result<uint64_t> count = evaluator.CountSaveValues(kMaxSaveValues);
    // The session can end during an evaluator call, so this is tested after each one, before its
    // result is used.
    if (session.ended()) return kExitFailure;
    // Only a successful count above the limit refuses the save; a count that failed does not stop
    // it, and Save below reports its own failures. An interruption is looked at first, so that its
    // status wins over the refusal.
    if (count.ok() && *count > kMaxSaveValues) {
        if (InterruptStatus() != 0) return InterruptStatus();
        PrintError("the description's selectors make more than " + std::to_string(kMaxSaveValues) +
                   " values to save; nothing saved, " + output.FateAfterFailure());
        return kExitFailure;
    }
    std::string text = kSaveHeaderPrefix + zelvar::common::SafeText(session.deviceId()) + "\n" +
                       kSaveEscapedMark + "\n";
    int lines = 0, failures = 0;
    // Covers the value lines only, in the order written, and not the two header lines above; the
    // line count follows the same rule, and both go into the end line.
    uint32_t crc = 0;
    SaveLineEvents events;
    // The callbacks change text, crc, lines and failures by reference, so these must outlive the
    // Save call.
    events.value = [&](const std::string& name, const std::string& value) {
        const std::string line = SaveLine(name, value);
        crc = Crc32(crc, line.data(), line.size());
        text += line;
        ++lines;
    };
    events.failure = [&](const std::string& failure, bool interrupted) {
        // A read cut short by an interruption is no failure of the camera's.
        if (interrupted) return;
        PrintError(zelvar::common::SafeText(failure));
        ++failures;
    };
    evaluator.Save(events);
    if (session.ended()) return kExitFailure;  // the temporary file goes with output
    if (InterruptStatus() != 0) {
        PrintNote("zelvar-clp: interrupted after " + std::to_string(lines) + " values; " + output.FateAfterFailure());
        return InterruptStatus();
    }
    // Added last, so a file that lost its tail has no end line, which StepLoad takes as a sign
    // that it was cut short.
    text += SaveEndLine(static_cast<uint64_t>(lines), crc);
    if (!output.Write(text.data(), text.size(), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    PrintNote("zelvar-clp: " + std::to_string(lines) + " values saved to " + path);
    // Values that could not be read do not hold back the others: the file is saved with what was
    // read, but the exit status still tells of the failures.
    return failures == 0 ? kExitOk : kExitFailure;
}

namespace {

// The whole file, or false with *error.
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
    // On Linux fopen opens a folder for reading and only fread fails, so folders are caught here
    // with a clearer message. If stat itself fails, fopen below reports the cause.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = path + " is a folder, not a file saved by save";
        return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text->append(chunk, got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    const bool failed = ferror(file) != 0;
    // Kept before fclose, which may overwrite errno.
    const int cause = errno;
    fclose(file);
    if (failed) *error = "cannot read " + path + ": " + strerror(cause);
    return !failed;
}

// Gives the "path:12: " prefix that many editors and terminals recognise as a file position.
std::string At(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }

}  // namespace

// Sorts objections into two lists: problems, tied to a line and never waived, and forcible, about
// the file as a whole and waived by --force. The evaluator's Load runs only when both are empty;
// otherwise the end of the function prints them together.
int StepLoad(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("load needs one FILE");
    const std::string& path = step.args[0];
    const bool force = step.Has(Opt::kForce);
    std::string bytes, error;
    if (!ReadWhole(path, &bytes, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    SavedFile file;
    std::vector<std::pair<int, std::string>> problems;
    ParseSaveFile(bytes, &file, &problems);
    // Refusals that --force overrides, each after the checks of every line.
    std::vector<std::string> forcible;
    // Count and checksum are compared only when every line parsed, since a bad line would by
    // itself make them differ and is already reported. Deleting one of 120 value lines, for
    // instance, leaves 119 against an end line that says 120.
    if (!file.haveEnd) {
        forcible.push_back(path + " has no end line ('# end: N values, crc32 XXXXXXXX'): it was cut short, or saved "
                           "by an earlier zelvar-clp, which wrote none");
    } else if (file.endLine != 0 && problems.empty() &&
               (file.endCount != file.values.size() || file.endCrc != file.crc)) {
        const auto crc = [](uint32_t value) {
            char text[16];
            snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(value));
            return std::string(text);
        };
        forcible.push_back(At(path, file.endLine) + "the end line gives " + std::to_string(file.endCount) +
                           " values, crc32 " + crc(file.endCrc) + "; the values above it are " +
                           std::to_string(file.values.size()) + ", crc32 " + crc(file.crc) +
                           ": the file was changed or damaged after it was saved");
    }
    // Passed through SafeText just as StepSave does for the header, so both sides of the
    // comparison have the same form.
    const std::string camera = zelvar::common::SafeText(session.deviceId());
    if (file.deviceId.empty()) {
        forcible.push_back(path + " has no header ('" + std::string(kSaveHeaderPrefix) +
                           "DEVICE-ID'): the camera it was saved from is unknown");
    } else if (DeviceModel(file.deviceId) != DeviceModel(camera)) {
        // Only the models are compared, so a save from another unit of the same model loads
        // without --force.
        forcible.push_back(path + " was saved from another camera model: " + DeviceModel(file.deviceId) + " (" +
                           file.deviceId + "), this camera is " + DeviceModel(camera) + " (" + camera + ")");
    }
    // --force has no effect while a line has a problem: forcible then stays filled and is listed
    // with the problems. Clearing it here is what lets the load below go ahead.
    if (problems.empty() && !forcible.empty() && force) {
        for (const std::string& text : forcible) PrintWarning(text + "; loading it (--force)");
        forcible.clear();
    }
    LoadResult result;
    if (problems.empty() && forcible.empty()) {
        LoadEvents events;
        events.skipped = [&](const SavedValue& value, const std::string& note) {
            PrintNote("zelvar-clp: " + At(path, value.line) + zelvar::common::SafeText(note));
        };
        std::vector<std::string> failures;
        // Collected instead of printed at once, so they follow the summary as a single message;
        // notes on skipped values appear while the load runs.
        events.failure = [&](const SavedValue& value, const std::string& failure) {
            failures.push_back(At(path, value.line) + zelvar::common::SafeText(failure));
        };
        const Result<LoadResult> loaded = session.evaluator().Load(file.values, events);
        if (session.ended()) return kExitFailure;
        if (loaded.ok()) result = *loaded;
        // Refusals join the parse problems, so the code at the end reports both in the same way.
        for (const auto& refusal : result.refusals) problems.emplace_back(refusal.first, refusal.second);
        if (result.interrupted) {
            // Values the camera already held count as done: with 100 values, 40 the same and 10
            // written, the note says 50 of 100.
            const uint64_t done = result.same + result.written;
            std::string text = "zelvar-clp: load interrupted ";
            // Both counts must be zero before the note may say the camera is unchanged; registers
            // put back show that something had been written.
            if (result.written == 0 && result.putBack == 0) {
                text += "before it wrote a value; the camera is as it was";
            } else {
                text += "after writing " + std::to_string(result.written) + " of the values that differ (" +
                        std::to_string(done) + " of " + std::to_string(result.values) + " values as the file has them); " +
                        (result.putBackFailed ? "not every register could be put back: " : "") + std::to_string(result.putBack) +
                        " registers put back to what they held before the load";
            }
            PrintNote(text);
            return InterruptStatus();
        }
        if (problems.empty()) {
            // The summary, as save's: on standard error, quiet with -q.
            PrintNote("loaded " + std::to_string(result.same + result.written) + " of " + std::to_string(result.values) +
                      " values from " + path + " (" + std::to_string(result.written) + " written, " +
                      std::to_string(result.same) + " as the camera had them)");
            // A value that could not be set does not undo the others; it only turns the exit
            // status into a failure.
            if (failures.empty()) return kExitOk;
            std::string text = "could not set " + std::to_string(failures.size()) + (failures.size() == 1 ? " value:" : " values:");
            for (const std::string& failure : failures) text += "\n  " + failure;
            PrintError(text);
            return kExitFailure;
        }
    }
    if (InterruptStatus() != 0) return InterruptStatus();
    std::vector<std::string> lines;
    constexpr size_t kShown = 20;
    // At most 20 problems are listed: 25 give 20 lines and "... and 5 more". The forcible
    // objections are added after that cut, so they are shown in full.
    for (size_t i = 0; i < problems.size() && i < kShown; ++i)
        lines.push_back(At(path, problems[i].first) + zelvar::common::SafeText(problems[i].second));
    if (problems.size() > kShown) lines.push_back("... and " + std::to_string(problems.size() - kShown) + " more");
    lines.insert(lines.end(), forcible.begin(), forcible.end());
    // A single objection stays on one line with its outcome; several go indented under a heading.
    std::string text = lines.size() == 1 ? lines[0] + "; nothing loaded" : "nothing loaded:";
    if (lines.size() > 1) {
        for (const std::string& line : lines) text += "\n  " + line;
    }
    if (!forcible.empty()) text += "\n(load --force loads such a file after the same checks of its lines)";
    PrintError(text);
    return kExitFailure;
}

}  // namespace zelvar::clp
