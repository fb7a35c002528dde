// info, errors and install-driver: the driver itself, no camera needed.
#include <stdio.h>

#include <utility>
#include <vector>

#include "zelvar/common/json_output.h"
#include "zelvar/host/result_text.h"
#include "command_support.h"
#include "zelvar/host/driver_link.h"
#include "commands.h"
#include "console.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/session.h"
#include "session_setup.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

// The parameters a host may ask about, by id, with what each is.
struct ParameterName {
    int32_t id;
    const char* name;
};
// Only these ids are ever asked about, and info shows them in this order. An entry may lack a
// name: id 3 does, so when the driver supports it, info prints a bare "3" where the others read
// "id (name)".
constexpr ParameterName kParameterNames[] = {{CLP_PARAM_LOG_LEVEL, "log level"},
                                             {CLP_PARAM_LOG_CALLBACK, "log callback"},
                                             {CLP_PARAM_DEVICE_BAUD_RATE, "device baud rate"},
                                             {CLP_PARAM_SUPPORTED_BAUD_RATES, "supported baud rates"},
                                             {3, nullptr}};

// The tool's own result codes (its ports'), which the driver passes on.
struct ToolCode {
    int32_t code;
    const char* text;
};
// RunErrors looks here when the driver has no text of its own for a code, and adds the whole table
// after the driver's codes when no code is given.
constexpr ToolCode kToolCodes[] = {
    {kPortIoError, "zelvar-clp: the operating system refused a read or write on the port"},
    {kPortRateNotSupported, "zelvar-clp: the port does not run at this rate"},
    {kPortBadArgument, "zelvar-clp: a port call without a buffer or count"},
    {kPortInterrupted, "zelvar-clp: interrupted (Ctrl-C or SIGTERM); the command stopped at this frame"},
};

// What hosts that read only the first folder of GENICAM_CLPROTOCOL miss of
// the driver, and how it gets there; empty when they see it.
std::string FirstFolderWarning(const DriverLocation& location) {
    // The kind of reach picks the sentence; the other fields of reach fill in the folders and the
    // remedy it names.
    const FirstFolderReach reach = ReachOfFirstFolder(location);
    switch (reach.kind) {
        case FirstFolderReach::Kind::kSeen:
            return {};
        case FirstFolderReach::Kind::kNoFolderListed: {
            std::string text = "GENICAM_CLPROTOCOL lists no folder here: GenICam hosts started from this environment "
                               "find no CLProtocol driver";
            // The setting to make can only be spelled out when the driver's own folder is known.
            if (!location.folder.empty()) text += "; set GENICAM_CLPROTOCOL=" + location.folder;
            return text;
        }
        // Both kinds go on below because they share the remedy and differ only in the sentence
        // around it.
        case FirstFolderReach::Kind::kInNoListedFolder:
        case FirstFolderReach::Kind::kInLaterFolder:
            break;
    }
    // A link can only be offered where reach.linkable says so; otherwise the text points to
    // install.cmd. Either way it is a clause without a full stop, since both messages below append
    // to it or end with it.
    const std::string remedy = reach.linkable ? "zelvar-clp install-driver --into " + reach.firstFolder +
                                                    " links it into " + reach.firstPlatformFolder
                                              : "install.cmd places it into " + reach.firstPlatformFolder;
    if (reach.kind == FirstFolderReach::Kind::kInNoListedFolder) {
        return "the driver is in no folder GENICAM_CLPROTOCOL lists: GenICam hosts will not see it; " + remedy +
               ", in the first folder, which every host reads";
    }
    // Only a later folder gets here. location.listed counts from 0 and people count from 1: a
    // value of 1 reads "folder 2 of GENICAM_CLPROTOCOL".
    return "the driver is in folder " + std::to_string(location.listed + 1) + " of GENICAM_CLPROTOCOL (" +
           location.folder + "), not in its first (" + reach.firstFolder +
           "): hosts that read only the first folder (those built on GenICam's reference CLProtocol module) will "
           "not see it; " + remedy;
}

// Returns null for a code that is not the tool's own, which RunErrors uses as its test. The text
// is a literal from the table, so nobody frees it.
const char* ToolCodeText(int32_t code) {
    for (const ToolCode& entry : kToolCodes) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

}  // namespace

int RunInfo(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("info takes no arguments");
    CommandSession use(options);
    // The driver must be running before session.api() is asked anything, so a failed start leaves
    // with its status before the first question.
    const int status = use.StartDriver();
    Session& session = use.session();
    if (status != kExitOk) return status;
    // Every parameter the driver supports, the ones hosts ask before
    // initialising and the read-only one they ask later.
    std::vector<int32_t> supported;
    for (const ParameterName& parameter : kParameterNames) {
        // A return of 0 means supported; any other value leaves the parameter out of both output
        // forms.
        if (session.api().clpIsParamSupported(static_cast<uint32_t>(parameter.id)) == 0) supported.push_back(parameter.id);
    }
    // What hosts that read only the first folder miss; zelvar-clp itself searches every folder.
    const std::string unseen = FirstFolderWarning(session.location());
    // The warning comes before the output in either form and leaves the exit status alone: info
    // still succeeds when other hosts would miss the driver.
    if (!unseen.empty()) PrintWarning(unseen);
    if (options.json) {
        zelvar::common::JsonDocument json;
        json["library"] = session.location().path;
        json["found"] = FoundText(session.location().found);
        json["clprotocolVersion"]["major"] = session.versionMajor();
        json["clprotocolVersion"]["minor"] = session.versionMinor();
        // Made an array before the loop, so that the key holds an empty list when no parameter is
        // supported.
        json["parameters"] = zelvar::common::JsonDocument::array();
        for (int32_t id : supported) json["parameters"].push_back(id);
        json["deviceIdTemplates"] = session.templates();
        zelvar::common::PrintJsonLine(json);
        return kExitOk;
    }
    std::string params;
    for (int32_t id : supported) {
        if (!params.empty()) params += ", ";
        params += std::to_string(id);
        // supported keeps ids only, so the name is looked up again. The null test must stay:
        // adding a null name to a std::string is undefined.
        for (const ParameterName& parameter : kParameterNames) {
            if (parameter.id == id && parameter.name != nullptr) params += std::string(" (") + parameter.name + ")";
        }
    }
    std::string templates;
    // The templates are the driver's own strings, so the text form passes them through SafeText;
    // the JSON form hands them over as they are.
    for (const std::string& text : session.templates()) templates += (templates.empty() ? "" : ", ") + zelvar::common::SafeText(text);
    printf("library:              %s\n", session.location().path.c_str());
    printf("found:                %s\n", FoundText(session.location().found));
    printf("CLProtocol version:   %u.%u\n", session.versionMajor(), session.versionMinor());
    printf("parameters:           %s\n", params.empty() ? "none" : params.c_str());
    printf("device ID templates:  %s\n", templates.empty() ? "none" : templates.c_str());
    return kExitOk;
}

int RunInstallDriver(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("install-driver takes no arguments; the folder goes with --into");
    DriverLinkRequest request;
    request.library = options.library;
    request.into = invocation.Value("--into");
    request.remove = invocation.Has("--remove");
    DriverLinkReport report;
    // LinkDriver does the work and fills the report, which is read only after success. Every
    // outcome below ends in kExitOk, including those that changed nothing, so running the command
    // twice is no error.
    const int status = ReportStatus(LinkDriver(request, &report));
    if (status != kExitOk) return status;
    switch (report.done) {
        case DriverLinkReport::Done::kLinked:
            // The created folder is the link's path up to its last slash: for /opt/cti/driver.cti
            // it prints /opt/cti.
            if (report.createdFolder) printf("created %s\n", report.link.substr(0, report.link.rfind('/')).c_str());
            printf("linked %s -> %s\n", report.link.c_str(), report.target.c_str());
            printf("hosts that read %s load the driver from now on; install-driver --remove takes the link away\n",
                   report.folder.c_str());
            break;
        case DriverLinkReport::Done::kAlreadyLinked:
            printf("%s already links to %s; nothing changed\n", report.link.c_str(), report.target.c_str());
            break;
        case DriverLinkReport::Done::kRemoved:
            printf("removed the link %s -> %s\n", report.link.c_str(), report.target.c_str());
            break;
        case DriverLinkReport::Done::kInstalledThere:
            printf("%s is the folder the driver is installed in (%s); nothing to link\n", report.folder.c_str(),
                   report.link.c_str());
            break;
        case DriverLinkReport::Done::kNoLink:
            // Finding no link counts as success too: the state asked for is already there.
            printf("%s does not exist; nothing changed\n", report.link.c_str());
            break;
    }
    return kExitOk;
}

int RunErrors(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() > 1) return invocation.Usage("errors takes at most one code");
    int32_t code = 0;
    // The code is parsed before the driver starts, so a mistyped one ends as a usage error without
    // loading anything.
    if (!invocation.args.empty() && !ParseResultCode(invocation.args[0], &code)) {
        return invocation.Usage("'" + invocation.args[0] + "' is not a result code");
    }
    CommandSession use(options);
    const int status = use.StartDriver();
    Session& session = use.session();
    if (status != kExitOk) return status;
    // The codes asked for with the driver's texts.
    std::vector<std::pair<int32_t, std::string>> texts;
    std::string text;
    if (!invocation.args.empty()) {
        // The driver's text wins; the tool's own is used only when the driver has none. With
        // neither, texts stays empty, and that decides the exit status below.
        if (DriverErrorText(session.api(), code, &text)) {
            texts.emplace_back(code, text);
        } else if (const char* own = ToolCodeText(code)) {
            texts.emplace_back(code, own);
        }
    } else {
        for (const auto& range : kDriverCodeRanges) {
            // Ranges run downwards with both ends included: {-1, -3} would ask for -1, -2 and -3.
            // A range written with its lower end first would be skipped entirely. Codes without a
            // text are left out of the list.
            for (int32_t value = range[0]; value >= range[1]; --value) {
                if (DriverErrorText(session.api(), value, &text)) texts.emplace_back(value, text);
            }
        }
        for (const ToolCode& entry : kToolCodes) texts.emplace_back(entry.code, entry.text);
    }
    if (options.json) {
        zelvar::common::JsonDocument json;
        json["errors"] = zelvar::common::JsonDocument::array();
        for (const auto& entry : texts) json["errors"].push_back({{"code", entry.first}, {"text", entry.second}});
        zelvar::common::PrintJsonLine(json);
        // An empty list means that the one code asked for has no text. The full listing cannot be
        // empty, as it always holds the tool's own codes.
        return texts.empty() ? kExitFailure : kExitOk;
    }
    for (const auto& entry : texts) printf("%d  %s\n", entry.first, entry.second.c_str());
    // Past this point exactly one code was asked for and neither the driver nor the tool has a
    // text for it.
    if (!texts.empty() || invocation.args.empty()) return kExitOk;
    const char* meaning = DriverCodeMeaning(code);
    // A known meaning is added after "; means: "; without one both inserts are empty and the line
    // reads "(no text in the driver)". The status is a failure either way.
    printf("%d  (no text in the driver%s%s)\n", code, meaning != nullptr ? "; means: " : "",
           meaning != nullptr ? meaning : "");
    return kExitFailure;
}

}  // namespace zelvar::clp
