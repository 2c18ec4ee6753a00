#pragma once
// COM without ATL: an owning interface pointer, a BSTR owner and the
// apartment of the calling thread.
#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace ds::platform::win {

/// Owns one reference to a COM interface; move-only.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    /// For a call that hands out a new reference: drops the old one first.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

/// Owns a BSTR.
class BString {
public:
    BString() = default;
    BString(const wchar_t* text, UINT length) : s_(SysAllocStringLen(text, length)) {}
    ~BString() { SysFreeString(s_); }
    BString(BString&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    BString& operator=(BString&& o) noexcept {
        if (this != &o) {
            SysFreeString(s_);
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    BSTR get() const { return s_; }
    BSTR* put() {
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }

private:
    BSTR s_ = nullptr;
};

/// Joins the calling thread to the multithreaded apartment for its lifetime.
/// A thread that is already a single-threaded apartment (the window layer's
/// or a dialog's thread) stays one: then `in_mta()` is false and interfaces
/// of the MTA reach it only marshalled.
class Apartment {
public:
    Apartment() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        joined_ = SUCCEEDED(hr);
        in_mta_ = joined_;
        if (hr == RPC_E_CHANGED_MODE) {
            APTTYPE type{};
            APTTYPEQUALIFIER qualifier{};
            in_mta_ = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
        }
    }
    ~Apartment() {
        if (joined_) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    bool in_mta() const { return in_mta_; }

private:
    bool joined_ = false;
    bool in_mta_ = false;
};

}  // namespace ds::platform::win
