#include "platform/system_voice.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/windows/com.h"
#include "platform/windows/text.h"

namespace ds::platform {

namespace {

using win::Apartment;
using win::BString;
using win::ComPtr;

Error com_error(const std::string& what, HRESULT hr) {
    return fail(what + ": " + win::hresult_text(hr));
}

/// Runs `fn` in the multithreaded apartment: here when this thread is in it,
/// else on a short-lived thread of its own, which is waited for.
template <typename Fn>
auto in_mta(const Apartment& here, Fn fn) -> decltype(fn()) {
    if (here.in_mta()) return fn();
    std::optional<decltype(fn())> result;
    std::thread([&] {
        Apartment mta;
        result.emplace(fn());
    }).join();
    return std::move(*result);
}

Result<ComPtr<IGlobalInterfaceTable>> interface_table() {
    ComPtr<IGlobalInterfaceTable> git;
    const HRESULT hr =
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IGlobalInterfaceTable, git.put_void());
    if (FAILED(hr)) return com_error("COM: no global interface table", hr);
    return git;
}

/// The SAPI voice, reached through COM automation (late binding on
/// "SAPI.SpVoice"). The voice is made in the multithreaded apartment, so
/// the speech workers call it directly and no thread has to pump messages
/// for it; it is kept in the global interface table, from which each call
/// takes it in its own thread's apartment (a proxy on a window thread).
class SapiVoice final : public SystemVoice {
public:
    ~SapiVoice() override {
        Apartment here;
        if (cookie_ != 0) {
            if (auto git = interface_table()) (*git)->RevokeInterfaceFromGlobal(cookie_);
        }
        if (mta_usage_ != nullptr) CoDecrementMTAUsage(mta_usage_);
    }

    Status speak(const std::string& text, unsigned flags) override {
        auto wide = win::widen(text);
        if (!wide) return fail("Speak: " + wide.error().message);
        Apartment here;
        auto voice = take_voice(here, !text.empty());
        if (!voice) return voice.error();
        if (!*voice) return Status::success();  // a purge of a voice that never spoke
        if (!text.empty() && rate_sent_ != rate_) {
            if (Status st = put_rate(voice->get(), rate_); !st) return st;
            rate_sent_ = rate_;
        }
        return call_speak(voice->get(), *wide, static_cast<LONG>(flags));
    }

    // Set on the voice with the next text, in the apartment that speaks it.
    Status set_rate(int rate) override {
        rate_ = std::clamp(rate, kSlowestRate, kFastestRate);
        return Status::success();
    }

private:
    /// The voice in this thread's apartment, made at the first text; an
    /// empty pointer when it was never made and `make` is false.
    Result<ComPtr<IDispatch>> take_voice(const Apartment& here, bool make) {
        DWORD cookie = 0;
        {
            std::lock_guard lock(mutex_);
            if (cookie_ == 0) {
                if (!make) return ComPtr<IDispatch>();
                if (auto made = in_mta(here, [this] { return make_voice(); }); !made)
                    return made.error();
            }
            cookie = cookie_;
        }
        auto git = interface_table();
        if (!git) return git.error();
        ComPtr<IDispatch> voice;
        const HRESULT hr = (*git)->GetInterfaceFromGlobal(cookie, IID_IDispatch, voice.put_void());
        if (FAILED(hr)) return com_error("SAPI.SpVoice cannot be reached from this thread", hr);
        return voice;
    }

    // In the MTA, under mutex_.
    Status make_voice() {
        // The voice lives in the MTA, which must outlast every thread that
        // joins and leaves it (each worker does) while the voice exists.
        if (mta_usage_ == nullptr) {
            if (HRESULT hr = CoIncrementMTAUsage(&mta_usage_); FAILED(hr)) {
                mta_usage_ = nullptr;
                return com_error("COM: cannot keep the multithreaded apartment", hr);
            }
        }
        CLSID clsid{};
        if (HRESULT hr = CLSIDFromProgID(L"SAPI.SpVoice", &clsid); FAILED(hr))
            return com_error("SAPI.SpVoice is not registered", hr);
        ComPtr<IDispatch> voice;
        if (HRESULT hr =
                CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, voice.put_void());
            FAILED(hr))
            return com_error("cannot create SAPI.SpVoice", hr);
        OLECHAR name[] = L"Speak";
        LPOLESTR names[] = {name};
        if (HRESULT hr = voice->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &speak_id_);
            FAILED(hr))
            return com_error("SAPI.SpVoice has no Speak", hr);
        auto git = interface_table();
        if (!git) return git.error();
        if (HRESULT hr = (*git)->RegisterInterfaceInGlobal(voice.get(), IID_IDispatch, &cookie_);
            FAILED(hr)) {
            cookie_ = 0;
            return com_error("COM: cannot share SAPI.SpVoice between threads", hr);
        }
        return Status::success();
    }

    // The automation property SpVoice.Rate, -10 to 10.
    Status put_rate(IDispatch* voice, int rate) {
        OLECHAR name[] = L"Rate";
        LPOLESTR names[] = {name};
        DISPID rate_id = DISPID_UNKNOWN;
        if (HRESULT hr = voice->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &rate_id);
            FAILED(hr))
            return com_error("SAPI.SpVoice has no Rate", hr);
        VARIANTARG value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = rate;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &named, 1, 1};
        if (HRESULT hr = voice->Invoke(rate_id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                       &params, nullptr, nullptr, nullptr);
            FAILED(hr))
            return com_error("SAPI.SpVoice did not take the rate", hr);
        return Status::success();
    }

    Status call_speak(IDispatch* voice, const std::wstring& text, LONG flags) {
        BString bstr(text.data(), static_cast<UINT>(text.size()));
        if (bstr.get() == nullptr) return fail("Speak: out of memory");
        // Automation takes the arguments last first: Speak(Text, Flags).
        VARIANTARG args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[0].vt = VT_I4;
        args[0].lVal = flags;
        args[1].vt = VT_BSTR;
        args[1].bstrVal = bstr.get();
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT stream_number;
        VariantInit(&stream_number);
        EXCEPINFO exception{};
        UINT bad_arg = 0;
        const HRESULT hr = voice->Invoke(speak_id_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                         &params, &stream_number, &exception, &bad_arg);
        VariantClear(&stream_number);
        BString description;
        *description.put() = exception.bstrDescription;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrHelpFile);
        if (SUCCEEDED(hr)) return Status::success();
        if (hr == DISP_E_EXCEPTION && description.get() != nullptr)
            return fail("Speak failed: " + win::narrow(description.get()));
        HRESULT reported = hr == DISP_E_EXCEPTION && FAILED(exception.scode) ? exception.scode : hr;
        return com_error("Speak failed", reported);
    }

    std::mutex mutex_;  // making the voice; the cookie
    DWORD cookie_ = 0;  // the voice in the global interface table, 0 until made
    DISPID speak_id_ = DISPID_UNKNOWN;
    CO_MTA_USAGE_COOKIE mta_usage_ = nullptr;
    // Touched only on the voice thread.
    int rate_ = 0;
    int rate_sent_ = 0;
};

}  // namespace

std::unique_ptr<SystemVoice> make_system_voice() { return std::make_unique<SapiVoice>(); }

}  // namespace ds::platform
