// A struct the page sends and gets back as a JSON object, for the page-call tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct Item {
    std::string name;
    int count = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Item, name, count)
