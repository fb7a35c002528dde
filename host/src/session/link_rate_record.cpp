#include "zelvar/host/link_rate_record.h"

#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "zelvar/common/link_rates.h"
#include "zelvar/host/platform.h"

namespace zelvar::host {

namespace {

namespace fs = std::filesystem;

constexpr char kFirstLine[] = "zelvar-clp link rate 1";

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

std::string HashText(const std::string& text) {
    char hex[24];
    snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(Fnv1a(text)));
    return hex;
}

// "dev_ttyUSB0-0123456789abcdef": readable, and unique by the hash.
std::string FileNameFor(const std::string& key) {
    std::string name;
    for (char c : key) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        if (name.empty() && !plain) continue;
        name += plain ? c : '_';
        if (name.size() >= 80) break;
    }
    return name + "-" + HashText(key) + ".rate";
}

// The record's text: a first line, the port, the rate, the camera's device ID by its hash.
std::string RecordText(const std::string& key, uint32_t bitsPerSecond, const std::string& deviceId) {
    return std::string(kFirstLine) + "\n" + key + "\n" + std::to_string(bitsPerSecond) + "\n" + HashText(deviceId) +
           "\n";
}

}  // namespace

LinkRateRecord::LinkRateRecord(std::string folder, const zelvar::common::PortChoice& port) : folder_(std::move(folder)) {
    if (folder_.empty()) return;
    // One port under several names (a link, /dev/serial/by-id/..., a
    // library's port 0 with or without its :0) has one record.
    switch (port.kind) {
        case zelvar::common::PortChoice::Kind::kSim:
            return;
        case zelvar::common::PortChoice::Kind::kSerialDevice:
            key_ = ResolvedPath(port.device);
            break;
        case zelvar::common::PortChoice::Kind::kClSerial:
            key_ = "clser:" + ResolvedPath(port.library) + ":" + std::to_string(port.index);
            break;
    }
    if (key_.empty() || key_.find('\n') != std::string::npos) return;
    path_ = (fs::path(folder_) / FileNameFor(key_)).string();
}

uint32_t LinkRateRecord::Recall(const std::string& deviceId) const {
    if (path_.empty()) return 0;
    FILE* file = OpenRegularFile(path_);
    if (file == nullptr) return 0;
    char buffer[4096];
    const size_t size = fread(buffer, 1, sizeof(buffer), file);
    fclose(file);
    const std::string text(buffer, size);
    // The whole record or none: a line missing (cut short) does not parse.
    const std::string head = std::string(kFirstLine) + "\n" + key_ + "\n";
    if (text.compare(0, head.size(), head) != 0) return 0;
    const size_t rateEnd = text.find('\n', head.size());
    if (rateEnd == std::string::npos) return 0;
    const zelvar::common::LinkRate* rate = nullptr;
    if (!zelvar::common::ParseBitRate(text.substr(head.size(), rateEnd - head.size()), &rate)) return 0;
    if (text != RecordText(key_, rate->bitsPerSecond, deviceId)) return 0;  // another camera, or damaged
    return rate->linkBit;
}

void LinkRateRecord::Remember(uint32_t linkBit, const std::string& deviceId) const {
    const uint32_t bitsPerSecond = zelvar::common::BitsPerSecondOf(linkBit);
    if (path_.empty() || bitsPerSecond == 0) return;
    std::string error;
    if (!CreatePrivateFolder(folder_, &error)) return;
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path_, code);
    if (!code && fs::exists(status) && !fs::is_regular_file(status)) return;  // not ours: left alone
    // One short write: a reader sees the old record, the new one, or one
    // cut short, which it does not take.
    FILE* file = fopen(path_.c_str(), "wb");
    if (file == nullptr) return;
    const std::string text = RecordText(key_, bitsPerSecond, deviceId);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

}  // namespace zelvar::host
