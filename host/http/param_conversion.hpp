#pragma once
// Internal to the HTTP library: conversion of path and query texts to the
// declared parameter types.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "host/http/router.hpp"

namespace korvu::host::detail {

struct ConversionProblem {
    std::string msg;   // "value is not a valid integer"
    std::string type;  // "integer_parsing"
};

// The value as JSON (string, int64, double or bool), or the problem.
struct Converted {
    boost::json::value value;
    std::optional<ConversionProblem> problem;
};

Converted convert_param(std::string_view text, ParamType type);

bool is_valid_utf8(std::string_view text);

}  // namespace korvu::host::detail
