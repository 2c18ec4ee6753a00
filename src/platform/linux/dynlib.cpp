#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace ds::platform {

DynLib::~DynLib() {
    if (handle_ != nullptr) dlclose(handle_);
}

DynLib::DynLib(DynLib&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Result<DynLib> DynLib::open(const std::filesystem::path& path_or_name, Unload unload) {
    // A name with a slash is taken as a path by dlopen; a plain name goes
    // through the loader's own search (rpath, LD_LIBRARY_PATH, system folders).
    dlerror();
    const int keep = unload == Unload::never ? RTLD_NODELETE : 0;
    void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
    if (handle == nullptr) {
        const char* why = dlerror();
        return fail("cannot load " + path_or_name.string() + ": " +
                    (why != nullptr ? why : "unknown error"));
    }
    return DynLib(handle);
}

void* DynLib::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

}  // namespace ds::platform
