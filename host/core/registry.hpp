#pragma once
// The host's module registry. The host provides services under module names
// ("database", "helpers.responses", "helpers.utils", "logger", ...); a plug-in
// module binds them by module and name when it loads and fails with a
// LoadError naming what is missing.
#include <any>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "host/core/errors.hpp"

namespace korvu::host {

class Host {
  public:
    // Registers `service` as `name` of `module`, replacing an earlier one.
    template <class T>
    void provide(const std::string& module, const std::string& name, T service) {
        modules_.insert(module);
        services_[{module, name}] = std::move(service);
    }

    // Marks a module as present without any names (a module loaded for its side effects).
    void provide_module(const std::string& module) { modules_.insert(module); }

    bool has_module(const std::string& module) const { return modules_.contains(module); }

    bool has(const std::string& module, const std::string& name) const {
        return services_.contains({module, name});
    }

    // Returns the service bound as `name` of `module`. Throws LoadError when the
    // module or the name is missing, or when the service is not of type T.
    template <class T>
    T& require(const std::string& module, const std::string& name) {
        if (!has_module(module)) {
            throw LoadError("No module named '" + module + "'");
        }
        auto it = services_.find({module, name});
        if (it == services_.end()) {
            throw LoadError("cannot import name '" + name + "' from '" + module + "'");
        }
        auto* typed = std::any_cast<T>(&it->second);
        if (typed == nullptr) {
            throw LoadError("'" + module + "." + name + "' is not of the expected type");
        }
        return *typed;
    }

  private:
    std::set<std::string, std::less<>> modules_;
    std::map<std::pair<std::string, std::string>, std::any> services_;
};

}  // namespace korvu::host
