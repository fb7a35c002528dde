/*
 * Builds JSON text by appending to one string through chained calls. Keys, values and opening
 * brackets first pass through Separate, which decides from two flags whether a comma is due. The
 * caller keeps Begin and End calls paired and gives a Key before each value in an object.
 */
#include "json.h"

#include <math.h>
#include <stdio.h>

namespace zclp {

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    snprintf(escape, sizeof(escape), "\\u%04X", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void JsonWriter::Separate() {
    // A value right after its key takes no comma, since Key has already written the colon.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_) text_ += ", ";
    first_ = false;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    text_ += "{";
    first_ = true;
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    text_ += "}";
    // The closed container counts as a value of its parent, so the next sibling gets a comma, as
    // in [{}, 1].
    first_ = false;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    text_ += "[";
    first_ = true;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text_ += "]";
    first_ = false;
    return *this;
}

JsonWriter& JsonWriter::Key(const std::string& key) {
    Separate();
    text_ += JsonQuote(key) + ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
    Separate();
    text_ += JsonQuote(value);
    return *this;
}

JsonWriter& JsonWriter::Integer(int64_t value) {
    Separate();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Unsigned(uint64_t value) {
    Separate();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    Separate();
    // JSON has no notation for NaN or infinity.
    if (!isfinite(value)) {
        text_ += "null";
        return *this;
    }
    char number[40];
    // Seventeen significant digits let a reader recover the same double; 0.1 is written as
    // 0.10000000000000001.
    snprintf(number, sizeof(number), "%.17g", value);
    text_ += number;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    text_ += "null";
    return *this;
}

}  // namespace zclp
