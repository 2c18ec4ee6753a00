#pragma once
// Shared libraries loaded at run time (the screen reader's controller, the
// dialog toolkit's module).
#include <filesystem>
#include <string>

#include "core/result.h"

namespace ds::platform {

/// A loaded shared library; move-only, unloaded when destroyed.
class DynLib {
public:
    DynLib() = default;
    ~DynLib();
    DynLib(DynLib&& other) noexcept;
    DynLib& operator=(DynLib&& other) noexcept;
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    /// Whether closing unloads the library. Some (a GUI toolkit) leave
    /// handlers behind in the process and must stay loaded until it ends.
    enum class Unload { on_close, never };

    /// Loads from a full path, or by plain name through the system's search.
    static Result<DynLib> open(const std::filesystem::path& path_or_name,
                               Unload unload = Unload::on_close);

    /// Address of an exported function, or nullptr.
    void* symbol(const char* name) const;
    bool loaded() const { return handle_ != nullptr; }

private:
    explicit DynLib(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace ds::platform
