/*
 * Serializes a JSON document into one newline-terminated line and writes it with a single fwrite;
 * without the replace handler, dump throws on bytes that are not UTF-8.
 */
#include "zelvar/common/json_output.h"

namespace zelvar::common {

std::string JsonLine(const JsonDocument& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

JsonDocument JsonTextOrNull(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

void PrintJsonLine(const JsonDocument& document, FILE* out) {
    const std::string line = JsonLine(document);
    fwrite(line.data(), 1, line.size(), out);
}

}  // namespace zelvar::common
