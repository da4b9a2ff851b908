// Functions of a library opened at run time (dlopen), bound by name.
#pragma once

#include <dlfcn.h>

#include <string>

namespace quorvel {

/// The loader's text for its last failure.
inline std::string dynamic_loader_error() {
    const char* text = dlerror();
    return text == nullptr ? "unknown error" : text;
}

/// Binds `out` to the function `name` of `library`; on failure leaves `out`
/// alone, puts the loader's text into `error` and answers false.
template <typename Fn>
bool bind_function(void* library, const char* name, Fn& out, std::string& error) {
    dlerror();  // clear a stale error
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = dynamic_loader_error();
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym hands out functions as void*
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace quorvel
