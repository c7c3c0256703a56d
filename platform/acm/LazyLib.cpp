/*
 * Opens each codec library with dlopen and fills a static table with the addresses of its
 * functions. The three accessors share one scheme: a TBinder takes the library by soname, looks up
 * every table entry, and its closing check yields either the table or null. That outcome is kept
 * in a function-local static, so a failed load is not tried again in the same process.
 */
#include "platform/acm/LazyLib.h"

#include <dlfcn.h>

namespace {

// Binds function pointers to the symbols of one library, opened by soname.
class TBinder {
public:
    explicit TBinder(const char* Soname) : H(dlopen(Soname, RTLD_NOW | RTLD_LOCAL)) {}
    template <class F>
    void operator()(F& Fn, const char* Name) {
        void* P = H ? dlsym(H, Name) : nullptr;
        if (!P) Ok = false;
        Fn = reinterpret_cast<F>(P);
    }
    // True when every symbol was found; else the library is let go again.
    bool Done() {
        // There is no destructor, so on success the handle stays open and the bound addresses stay
        // valid.
        if (!Ok && H) dlclose(H);
        return Ok && H;
    }

private:
    void* H;
    bool Ok = true;
};

// The symbol's name after the header's macros (libmpg123 renames some).
#define BRISKO_NAME(S) #S
// S is expanded here before BRISKO_NAME turns it into text, which a direct #S would prevent.
#define BRISKO_BIND(B, T, S) B(T.S, BRISKO_NAME(S))

}  // namespace

const TSoxrLib* SoxrLib() {
    // Static because the returned pointer outlives the call.
    static TSoxrLib T;
    static const TSoxrLib* const Lib = [] {
        TBinder B(BRISKO_SOXR_SONAME);
        BRISKO_BIND(B, T, soxr_io_spec);
        BRISKO_BIND(B, T, soxr_quality_spec);
        BRISKO_BIND(B, T, soxr_runtime_spec);
        BRISKO_BIND(B, T, soxr_create);
        BRISKO_BIND(B, T, soxr_delete);
        BRISKO_BIND(B, T, soxr_process);
        BRISKO_BIND(B, T, soxr_clear);
        return B.Done() ? &T : nullptr;
    }();
    return Lib;
}

const TGsmLib* GsmLib() {
    static TGsmLib T;
    static const TGsmLib* const Lib = [] {
        TBinder B(BRISKO_GSM_SONAME);
        BRISKO_BIND(B, T, gsm_create);
        BRISKO_BIND(B, T, gsm_destroy);
        BRISKO_BIND(B, T, gsm_option);
        BRISKO_BIND(B, T, gsm_decode);
        BRISKO_BIND(B, T, gsm_encode);
        return B.Done() ? &T : nullptr;
    }();
    return Lib;
}

const TMpg123Lib* Mpg123Lib() {
    static TMpg123Lib T;
    static const TMpg123Lib* const Lib = [] {
        TBinder B(BRISKO_MPG123_SONAME);
        BRISKO_BIND(B, T, mpg123_init);
        BRISKO_BIND(B, T, mpg123_new);
        BRISKO_BIND(B, T, mpg123_delete);
        BRISKO_BIND(B, T, mpg123_param);
        BRISKO_BIND(B, T, mpg123_format_none);
        BRISKO_BIND(B, T, mpg123_format);
        BRISKO_BIND(B, T, mpg123_open_feed);
        BRISKO_BIND(B, T, mpg123_feed);
        BRISKO_BIND(B, T, mpg123_read);
        BRISKO_BIND(B, T, mpg123_close);
        return B.Done() ? &T : nullptr;
    }();
    return Lib;
}
