#include "platform/dynlib.h"

#include <utility>

#include "platform/windows/text.h"

namespace ds::platform {

namespace {

void unload(void* handle) {
    if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

}  // namespace

DynLib::~DynLib() { unload(handle_); }

DynLib::DynLib(DynLib&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        unload(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Result<DynLib> DynLib::open(const std::filesystem::path& path_or_name, Unload unload) {
    const std::wstring& name = path_or_name.native();
    // No "cannot find the file" box from the system for a missing library.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = nullptr;
    DWORD error = 0;
    if (path_or_name.has_parent_path()) {
        // A path: the libraries it needs are looked for in its own folder first.
        module = LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        error = GetLastError();
    } else {
        // A plain name: the folders given to AddDllDirectory (with the
        // program's and the system's), then the classic search with PATH.
        module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module == nullptr) {
            module = LoadLibraryW(name.c_str());
            error = GetLastError();
        }
    }
    SetErrorMode(old_mode);
    if (module == nullptr)
        return fail("cannot load " + win::path_text(path_or_name) + ": " + win::error_text(error));
    if (unload == Unload::never) {
        // Pinned: FreeLibrary on our handle then leaves it loaded.
        HMODULE pinned = nullptr;
        (void)GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
            reinterpret_cast<LPCWSTR>(module), &pinned);
    }
    return DynLib(module);
}

void* DynLib::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace ds::platform
