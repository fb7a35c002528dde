#include "zelvar/host/shared_driver.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/result_text.h"

namespace zelvar::host {

namespace {

// The process's one loading of the driver.
struct Loading {
    std::mutex mutex;  // guards what follows; held while the driver loads, initialises, closes
    Driver driver;
    std::string path;      // as the first session gave it
    std::string resolved;  // the file it names
    clpLogCallback logCallback = nullptr;
    int32_t logThreshold = 0;
    DriverFacts facts;
    int holders = 0;
};

// Never destroyed: a share given back while the program ends finds it still there.
Loading& TheLoading() {
    static Loading* loading = new Loading;
    return *loading;
}

// A variable the driver reads, and what the sessions did with it.
struct Parameter {
    explicit Parameter(const char* variable) : name(variable) {}
    const char* name;
    std::optional<std::string> ours;  // the value in place for the calls; none: the process's own
    bool saved = false;               // the process's own value is known (read before the first change)
    bool hadValue = false;
    std::string own;
};

// The driver's parameters in the environment, changed only while no call
// that may read one is under way.
class Parameters {
public:
    enum Index { kHandleAll, kMaxBaudRate };

    // Until Leave, the variable holds wanted (none: the process's own value).
    void Enter(Index index, const std::optional<std::string>& wanted) {
        std::unique_lock<std::mutex> lock(mutex_);
        Parameter& parameter = parameters_[index];
        // A call that agrees with what is in place waits only while another
        // waits to change a variable, so that the change comes.
        while (parameter.ours == wanted && waiting_ > 0) changed_.wait(lock);
        bool change = parameter.ours != wanted;
        if (change) {
            ++waiting_;
            changed_.wait(lock, [this] { return underWay_ == 0; });
            --waiting_;
            change = parameter.ours != wanted;
            if (change) Change(parameter, wanted);
        }
        ++underWay_;
        if (change) changed_.notify_all();
    }

    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --underWay_;
        changed_.notify_all();
    }

    // Each variable back at the process's own value; no call is under way.
    void PutBack() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return underWay_ == 0; });
        for (Parameter& parameter : parameters_) {
            if (parameter.ours) Change(parameter, std::nullopt);
            parameter.saved = false;
        }
    }

private:
    void Change(Parameter& parameter, const std::optional<std::string>& wanted) {
        if (!parameter.saved) {
            parameter.hadValue = GetEnvironment(parameter.name, &parameter.own);
            parameter.saved = true;
        }
        if (wanted) {
            SetEnvironment(parameter.name, wanted->c_str());
        } else if (parameter.hadValue) {
            SetEnvironment(parameter.name, parameter.own.c_str());
        } else {
            UnsetEnvironment(parameter.name);
        }
        parameter.ours = wanted;
    }

    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    Parameter parameters_[2] = {Parameter("ZELVARCLPROTOCOL_HANDLE_ALL"), Parameter("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE")};
    int underWay_ = 0;  // driver calls that may read a variable
    int waiting_ = 0;   // calls waiting to change one
};

Parameters& TheParameters() {
    static Parameters* parameters = new Parameters;
    return *parameters;
}

// One driver call with a variable as its caller wants it.
class ParameterCall {
public:
    ParameterCall(Parameters::Index index, const std::optional<std::string>& wanted) {
        TheParameters().Enter(index, wanted);
    }
    ~ParameterCall() { TheParameters().Leave(); }
    ParameterCall(const ParameterCall&) = delete;
    ParameterCall& operator=(const ParameterCall&) = delete;
};

Status Failure(const DriverApi& api, const std::string& what, int32_t code) {
    if (InterruptStatus() != 0) return Status::Interrupted("interrupted: " + what + " stopped");
    return Status::Failed(what + " failed: " + DescribeResult(api, nullptr, code), code);
}

}  // namespace

Result<std::unique_ptr<SharedDriver>> SharedDriver::Open(const std::string& path, clpLogCallback logCallback,
                                                         int32_t logThreshold, DriverFacts* facts) {
    Loading& loading = TheLoading();
    std::lock_guard<std::mutex> lock(loading.mutex);
    if (loading.holders == 0) {
        std::string error;
        if (loading.driver.Load(path, &error) != Driver::LoadResult::kLoaded) return Status::Failed(error);
        const DriverApi& api = loading.driver.api();
        DriverFacts read;
        int32_t result = api.clpGetCLProtocolVersion(&read.versionMajor, &read.versionMinor);
        if (result != 0) {
            const Status failed = Failure(api, "clpGetCLProtocolVersion", result);
            loading.driver.Unload();
            return failed;
        }
        read.versionRead = true;
        // Hosts ask for the parameters 1, 2, -1 and 3 before initialising.
        for (uint32_t id : {1u, 2u, 0xFFFFFFFFu, 3u}) {
            if (api.clpIsParamSupported(id) == 0) read.supportedParams.push_back(id);
        }
        if (facts != nullptr) *facts = read;
        result = api.clpInitLib(logCallback, logThreshold);
        if (result != 0) {
            const Status failed = Failure(api, "clpInitLib", result);
            loading.driver.Unload();
            return failed;
        }
        loading.path = path;
        loading.resolved = ResolvedPath(path);
        loading.logCallback = logCallback;
        loading.logThreshold = logThreshold;
        loading.facts = read;
    } else {
        if (path != loading.path && ResolvedPath(path) != loading.resolved) {
            return Status::BadRequest("the sessions open in this process hold the driver " + loading.path + "; " +
                                      path + " can be loaded once they are closed");
        }
        if (logCallback != loading.logCallback || logThreshold != loading.logThreshold) {
            return Status::BadRequest(
                "the sessions open in this process initialised the driver with another log callback or threshold; "
                "sessions open at the same time share them");
        }
        if (facts != nullptr) *facts = loading.facts;
    }
    ++loading.holders;
    std::unique_ptr<SharedDriver> share(new SharedDriver);
    share->api_ = loading.driver.api();
    share->facts_ = loading.facts;
    return share;
}

SharedDriver::~SharedDriver() {
    Loading& loading = TheLoading();
    std::lock_guard<std::mutex> lock(loading.mutex);
    if (--loading.holders > 0) return;
    loading.driver.api().clpCloseLib();
    loading.driver.Unload();
    loading.path.clear();
    loading.resolved.clear();
    loading.facts = DriverFacts();
    TheParameters().PutBack();
}

const DriverApi& SharedDriver::api() const { return api_; }

const DriverFacts& SharedDriver::facts() const { return facts_; }

int32_t SharedDriver::ProbeDevice(bool handleAll, ISerial* port, const char* deviceTemplate, char* deviceId,
                                  uint32_t* size, uint32_t* cookie, uint32_t timeoutMs) const {
    const ParameterCall call(Parameters::kHandleAll, handleAll ? std::optional<std::string>("1") : std::nullopt);
    return api_.clpProbeDevice(port, deviceTemplate, deviceId, size, cookie, timeoutMs);
}

int32_t SharedDriver::GetXmlDescription(const std::string& maxBaudRate, ISerial* port, uint32_t cookie,
                                        const char* xmlId, char* buffer, uint32_t* size, uint32_t timeoutMs) const {
    const ParameterCall call(Parameters::kMaxBaudRate,
                             maxBaudRate.empty() ? std::nullopt : std::optional<std::string>(maxBaudRate));
    return api_.clpGetXMLDescription(port, cookie, xmlId, buffer, size, timeoutMs);
}

int SharedDriver::Holders() {
    Loading& loading = TheLoading();
    std::lock_guard<std::mutex> lock(loading.mutex);
    return loading.holders;
}

}  // namespace zelvar::host
