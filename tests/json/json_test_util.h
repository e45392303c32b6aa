// Helpers shared by the JSON unit's tests: building expected values and comparing them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "json.h"

// An Array of the given elements, in order.
inline JSON arr(std::initializer_list<JSON> elements) {
    JSON a = Array();
    unsigned i = 0;
    for (const JSON& e : elements) {
        a[i++] = e;
    }
    return a;
}

// An Object with the given members, keys stored exactly as passed.
inline JSON obj(std::initializer_list<std::pair<std::string, JSON>> members) {
    JSON o = Object();
    for (const auto& [key, value] : members) {
        o[key] = value;
    }
    return o;
}

// Structural equality: same class and same content, Floats compared exactly (sign of
// zero included).
inline bool sameValue(const JSON& a, const JSON& b) {
    if (a.JSONType() != b.JSONType()) {
        return false;
    }
    switch (a.JSONType()) {
        case JSON::Class::Null:
            return true;
        case JSON::Class::Boolean:
            return a.toBool() == b.toBool();
        case JSON::Class::Integer:
            return a.toInt() == b.toInt();
        case JSON::Class::Float:
            return a.toFloat() == b.toFloat() &&
                   std::signbit(a.toFloat()) == std::signbit(b.toFloat());
        case JSON::Class::String:
            return a.toString() == b.toString();
        case JSON::Class::Array: {
            if (a.length() != b.length()) {
                return false;
            }
            for (int i = 0; i < a.length(); ++i) {
                if (!sameValue(a.at(static_cast<unsigned>(i)), b.at(static_cast<unsigned>(i)))) {
                    return false;
                }
            }
            return true;
        }
        case JSON::Class::Object: {
            if (a.size() != b.size()) {
                return false;
            }
            for (const auto& [key, value] : a.ObjectRange()) {
                if (!b.hasKey(key) || !sameValue(value, b.at(key))) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// Text form for failure messages, with Floats at full precision.
inline std::string describe(const JSON& v) {
    if (v.JSONType() == JSON::Class::Float) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Float(%.17g)", v.toFloat());
        return buf;
    }
    if (v.JSONType() == JSON::Class::Array) {
        std::string out = "[";
        for (const JSON& e : v.ArrayRange()) {
            out += (out.size() > 1 ? ", " : "") + describe(e);
        }
        return out + "]";
    }
    return v.dump(0, "");
}

#define EXPECT_SAME_JSON(actual, expected)   \
    EXPECT_TRUE(sameValue(actual, expected)) \
        << "actual:   " << describe(actual) << "\nexpected: " << describe(expected)
