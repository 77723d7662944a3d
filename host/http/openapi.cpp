/*
 * Builds the OpenAPI 3.1 document for the compiled routes. build_openapi walks the routes once,
 * groups operations by full path under lowercase method keys, and collects tags in the order first
 * seen. operation turns each route into its tags, operationId, description, parameters and
 * responses, and components supplies the 422 body schemas that those responses reference by name.
 */
#include "host/http/openapi.hpp"

#include <algorithm>

#include <boost/json/array.hpp>

namespace korvu::host::detail {
namespace {

namespace json = boost::json;

json::object schema_of(ParamType type) {
    json::object schema;
    schema["type"] = param_type_name(type);
    return schema;
}

json::object path_parameter(const PathParam& param) {
    json::object out;
    out["name"] = param.name;
    out["in"] = "path";
    out["required"] = true;
    out["schema"] = schema_of(param.type);
    return out;
}

json::object query_parameter(const QueryParam& param) {
    json::object out;
    out["name"] = param.name;
    out["in"] = "query";
    // A query parameter is required exactly when it has no default; its description goes both into
    // the schema and onto the parameter itself.
    out["required"] = !param.default_value.has_value();
    json::object schema = schema_of(param.type);
    if (!param.description.empty()) {
        schema["description"] = param.description;
    }
    if (param.minimum) {
        schema["minimum"] = *param.minimum;
    }
    if (param.default_value) {
        schema["default"] = *param.default_value;
    }
    out["schema"] = std::move(schema);
    if (!param.description.empty()) {
        out["description"] = param.description;
    }
    return out;
}

json::object json_content(json::value schema) {
    json::object media;
    media["schema"] = std::move(schema);
    json::object content;
    content["application/json"] = std::move(media);
    return content;
}

json::object operation(const CompiledRoute& route) {
    json::object op;
    if (!route.tags.empty()) {
        json::array tags;
        for (const auto& tag : route.tags) {
            tags.push_back(json::string(tag));
        }
        op["tags"] = std::move(tags);
    }
    if (!route.route_spec.name.empty()) {
        op["operationId"] = route.route_spec.name;
    }
    if (!route.route_spec.description.empty()) {
        op["description"] = route.route_spec.description;
    }
    json::array parameters;
    // A route with no path or query parameters converts nothing, so it cannot fail with 422 and
    // gets no 422 response.
    const bool converts = !route.path_params().empty() || !route.route_spec.query_params.empty();
    for (const auto& param : route.path_params()) {
        parameters.push_back(path_parameter(param));
    }
    for (const auto& param : route.route_spec.query_params) {
        parameters.push_back(query_parameter(param));
    }
    if (!parameters.empty()) {
        op["parameters"] = std::move(parameters);
    }

    json::object ok;
    ok["description"] = "Successful Response";
    // A raw response is described as a binary string under its media type, or with no content at
    // all when no media type is set; any other route answers JSON with an empty, unconstrained
    // schema.
    if (route.route_spec.raw_response) {
        if (!route.route_spec.response_media_type.empty()) {
            json::object media;
            media["schema"] = json::object{{"type", "string"}, {"format", "binary"}};
            json::object content;
            content[route.route_spec.response_media_type] = std::move(media);
            ok["content"] = std::move(content);
        }
    } else {
        ok["content"] = json_content(json::object{});
    }
    json::object responses;
    responses["200"] = std::move(ok);
    if (converts) {
        json::object invalid;
        invalid["description"] = "Validation Error";
        // The name in this $ref must match a key set in components().
        invalid["content"] =
            json_content(json::object{{"$ref", "#/components/schemas/ValidationErrorAnswer"}});
        responses["422"] = std::move(invalid);
    }
    op["responses"] = std::move(responses);
    return op;
}

// The body of a 422 answer.
json::object components() {
    // One entry of the 422 detail array: loc, msg and type are required, input is optional.
    json::object problem{
        {"type", "object"},
        {"required", json::array{"loc", "msg", "type"}},
        {"properties",
         json::object{
             {"loc", json::object{{"type", "array"}, {"items", json::object{{"type", "string"}}}}},
             {"msg", json::object{{"type", "string"}}},
             {"type", json::object{{"type", "string"}}},
             {"input", json::object{{"type", "string"}}},
         }},
    };
    json::object answer{
        {"type", "object"},
        {"properties",
         json::object{{"detail", json::object{{"type", "array"},
                                              {"items", json::object{{"$ref",
                                                                      "#/components/schemas/"
                                                                      "ValidationProblem"}}}}}}},
    };
    // These two keys are the targets of the $ref strings in operation() and in answer above;
    // renaming one means renaming its references.
    json::object schemas;
    schemas["ValidationProblem"] = std::move(problem);
    schemas["ValidationErrorAnswer"] = std::move(answer);
    return json::object{{"schemas", std::move(schemas)}};
}

}  // namespace

json::object build_openapi(const std::string& title, const std::string& version,
                           const std::vector<CompiledRoute>& routes) {
    json::object paths;
    json::array tag_list;
    std::vector<std::string> seen_tags;
    for (const auto& route : routes) {
        // operator[] inserts a null value for a new path, which is then made an object; routes
        // sharing a path add their methods to the same item.
        json::value& item = paths[route.full_path];
        if (!item.is_object()) {
            item = json::object{};
        }
        std::string method = route.method;
        // OpenAPI path items key operations by lowercase method, so "GET" becomes "get"; only
        // ASCII capitals are changed.
        for (auto& c : method) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        // A later route with the same path and method replaces the earlier operation.
        item.as_object()[method] = operation(route);
        for (const auto& tag : route.tags) {
            // The linear search keeps each tag once, in the order first seen, which becomes the
            // order of the top-level tags list.
            if (std::find(seen_tags.begin(), seen_tags.end(), tag) == seen_tags.end()) {
                seen_tags.push_back(tag);
                tag_list.push_back(json::object{{"name", tag}});
            }
        }
    }
    json::object doc;
    doc["openapi"] = "3.1.0";
    doc["info"] = json::object{{"title", title}, {"version", version}};
    if (!tag_list.empty()) {
        doc["tags"] = std::move(tag_list);
    }
    doc["paths"] = std::move(paths);
    doc["components"] = components();
    return doc;
}

}  // namespace korvu::host::detail
