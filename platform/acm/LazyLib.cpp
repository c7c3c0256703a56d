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
#define BRISKO_BIND(S) B(T.S, BRISKO_NAME(S))

// One table per library: its soname and the functions it binds.
void Bind(TBinder& B, TSoxrLib& T) {
    BRISKO_BIND(soxr_io_spec);
    BRISKO_BIND(soxr_quality_spec);
    BRISKO_BIND(soxr_runtime_spec);
    BRISKO_BIND(soxr_create);
    BRISKO_BIND(soxr_delete);
    BRISKO_BIND(soxr_process);
    BRISKO_BIND(soxr_clear);
}

void Bind(TBinder& B, TGsmLib& T) {
    BRISKO_BIND(gsm_create);
    BRISKO_BIND(gsm_destroy);
    BRISKO_BIND(gsm_option);
    BRISKO_BIND(gsm_decode);
    BRISKO_BIND(gsm_encode);
}

void Bind(TBinder& B, TMpg123Lib& T) {
    BRISKO_BIND(mpg123_init);
    BRISKO_BIND(mpg123_new);
    BRISKO_BIND(mpg123_delete);
    BRISKO_BIND(mpg123_param);
    BRISKO_BIND(mpg123_format_none);
    BRISKO_BIND(mpg123_format);
    BRISKO_BIND(mpg123_open_feed);
    BRISKO_BIND(mpg123_feed);
    BRISKO_BIND(mpg123_read);
    BRISKO_BIND(mpg123_close);
}

#undef BRISKO_BIND
#undef BRISKO_NAME

// The table of library T, bound on the first call (thread-safe); null when
// the library or one of its functions is missing.
template <class T>
const T* Loaded(const char* Soname) {
    static T Table;
    static const T* const Lib = [Soname] {
        TBinder B(Soname);
        Bind(B, Table);
        return B.Done() ? &Table : nullptr;
    }();
    return Lib;
}

}  // namespace

const TSoxrLib* SoxrLib() { return Loaded<TSoxrLib>(BRISKO_SOXR_SONAME); }
const TGsmLib* GsmLib() { return Loaded<TGsmLib>(BRISKO_GSM_SONAME); }
const TMpg123Lib* Mpg123Lib() { return Loaded<TMpg123Lib>(BRISKO_MPG123_SONAME); }
