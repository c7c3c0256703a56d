/*
 * Stands between the back end's libasound calls and the library itself, which is opened at run
 * time. One macro list is expanded three times: into a table of pointers, into the code that looks
 * those pointers up, and into global functions bearing the library's own names. A call from the
 * back end lands in such a function, which asks Alsa() for the table and then either calls through
 * the pointer or returns the failure value of its row. snd_config_update() is written by hand
 * because it also has to copy a variable.
 */
#include "platform/wavedev/AlsaLib.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "platform/kernel/Library.h"

// Return type, name, parameters, arguments, and the result while the library
// is missing, of each libasound function the back end calls.
#define BRISKO_ALSA_FUNCTIONS(X)                                                                                       \
    X(int, snd_config_delete, (snd_config_t * config), (config), -ENOENT)                                              \
    X(int, snd_config_get_string, (const snd_config_t* config, const char** value), (config, value), -ENOENT)          \
    X(snd_config_type_t, snd_config_get_type, (const snd_config_t* config), (config), SND_CONFIG_TYPE_COMPOUND)        \
    X(int, snd_config_search, (snd_config_t * config, const char* key, snd_config_t** result), (config, key, result),  \
      -ENOENT)                                                                                                         \
    X(int, snd_config_search_definition,                                                                               \
      (snd_config_t * config, const char* base, const char* key, snd_config_t** result), (config, base, key, result),  \
      -ENOENT)                                                                                                         \
    X(int, snd_device_name_free_hint, (void** hints), (hints), -ENOENT)                                                \
    X(char*, snd_device_name_get_hint, (const void* hint, const char* id), (hint, id), nullptr)                        \
    X(int, snd_device_name_hint, (int card, const char* iface, void*** hints), (card, iface, hints), -ENOENT)          \
    X(int, snd_lib_error_set_handler, (snd_lib_error_handler_t handler), (handler), -ENOENT)                           \
    X(snd_pcm_sframes_t, snd_pcm_avail_update, (snd_pcm_t * pcm), (pcm), -ENOENT)                                      \
    X(int, snd_pcm_close, (snd_pcm_t * pcm), (pcm), -ENOENT)                                                           \
    X(int, snd_pcm_delay, (snd_pcm_t * pcm, snd_pcm_sframes_t * delayp), (pcm, delayp), -ENOENT)                       \
    X(int, snd_pcm_drop, (snd_pcm_t * pcm), (pcm), -ENOENT)                                                            \
    X(int, snd_pcm_get_params, (snd_pcm_t * pcm, snd_pcm_uframes_t * buffer_size, snd_pcm_uframes_t * period_size),    \
      (pcm, buffer_size, period_size), -ENOENT)                                                                        \
    X(int, snd_pcm_hw_params, (snd_pcm_t * pcm, snd_pcm_hw_params_t * params), (pcm, params), -ENOENT)                 \
    X(int, snd_pcm_hw_params_any, (snd_pcm_t * pcm, snd_pcm_hw_params_t * params), (pcm, params), -ENOENT)             \
    X(int, snd_pcm_hw_params_can_pause, (const snd_pcm_hw_params_t* params), (params), -ENOENT)                        \
    X(int, snd_pcm_hw_params_get_channels_max, (const snd_pcm_hw_params_t* params, unsigned int* val), (params, val),  \
      -ENOENT)                                                                                                         \
    X(int, snd_pcm_hw_params_set_access, (snd_pcm_t * pcm, snd_pcm_hw_params_t * params, snd_pcm_access_t _access),    \
      (pcm, params, _access), -ENOENT)                                                                                 \
    X(int, snd_pcm_hw_params_set_buffer_time_near,                                                                     \
      (snd_pcm_t * pcm, snd_pcm_hw_params_t * params, unsigned int* val, int* dir), (pcm, params, val, dir), -ENOENT)  \
    X(int, snd_pcm_hw_params_set_channels, (snd_pcm_t * pcm, snd_pcm_hw_params_t * params, unsigned int val),          \
      (pcm, params, val), -ENOENT)                                                                                     \
    X(int, snd_pcm_hw_params_set_format, (snd_pcm_t * pcm, snd_pcm_hw_params_t * params, snd_pcm_format_t val),        \
      (pcm, params, val), -ENOENT)                                                                                     \
    X(int, snd_pcm_hw_params_set_period_time_near,                                                                     \
      (snd_pcm_t * pcm, snd_pcm_hw_params_t * params, unsigned int* val, int* dir), (pcm, params, val, dir), -ENOENT)  \
    X(int, snd_pcm_hw_params_set_rate, (snd_pcm_t * pcm, snd_pcm_hw_params_t * params, unsigned int val, int dir),     \
      (pcm, params, val, dir), -ENOENT)                                                                                \
    X(size_t, snd_pcm_hw_params_sizeof, (), (), 0)                                                                     \
    X(int, snd_pcm_open, (snd_pcm_t * *pcm, const char* name, snd_pcm_stream_t stream, int mode),                      \
      (pcm, name, stream, mode), -ENOENT)                                                                              \
    X(int, snd_pcm_pause, (snd_pcm_t * pcm, int enable), (pcm, enable), -ENOENT)                                       \
    X(int, snd_pcm_poll_descriptors, (snd_pcm_t * pcm, struct pollfd * pfds, unsigned int space), (pcm, pfds, space),  \
      -ENOENT)                                                                                                         \
    X(int, snd_pcm_poll_descriptors_count, (snd_pcm_t * pcm), (pcm), -ENOENT)                                          \
    X(int, snd_pcm_prepare, (snd_pcm_t * pcm), (pcm), -ENOENT)                                                         \
    X(int, snd_pcm_resume, (snd_pcm_t * pcm), (pcm), -ENOENT)                                                          \
    X(int, snd_pcm_start, (snd_pcm_t * pcm), (pcm), -ENOENT)                                                           \
    X(int, snd_pcm_status, (snd_pcm_t * pcm, snd_pcm_status_t * status), (pcm, status), -ENOENT)                       \
    X(snd_pcm_uframes_t, snd_pcm_status_get_avail, (const snd_pcm_status_t* status), (status), 0)                      \
    X(size_t, snd_pcm_status_sizeof, (), (), 0)                                                                        \
    X(snd_pcm_state_t, snd_pcm_state, (snd_pcm_t * pcm), (pcm), SND_PCM_STATE_DISCONNECTED)                            \
    X(int, snd_pcm_sw_params, (snd_pcm_t * pcm, snd_pcm_sw_params_t * params), (pcm, params), -ENOENT)                 \
    X(int, snd_pcm_sw_params_current, (snd_pcm_t * pcm, snd_pcm_sw_params_t * params), (pcm, params), -ENOENT)         \
    X(int, snd_pcm_sw_params_get_boundary, (const snd_pcm_sw_params_t* params, snd_pcm_uframes_t* val), (params, val), \
      -ENOENT)                                                                                                         \
    X(int, snd_pcm_sw_params_set_avail_min, (snd_pcm_t * pcm, snd_pcm_sw_params_t * params, snd_pcm_uframes_t val),    \
      (pcm, params, val), -ENOENT)                                                                                     \
    X(int, snd_pcm_sw_params_set_start_threshold,                                                                      \
      (snd_pcm_t * pcm, snd_pcm_sw_params_t * params, snd_pcm_uframes_t val), (pcm, params, val), -ENOENT)             \
    X(size_t, snd_pcm_sw_params_sizeof, (), (), 0)                                                                     \
    X(int, snd_pcm_wait, (snd_pcm_t * pcm, int timeout), (pcm, timeout), -ENOENT)                                      \
    X(const char*, snd_strerror, (int errnum), (errnum), "the ALSA library could not be loaded")                       \
    X(snd_pcm_sframes_t, snd_pcm_writei, (snd_pcm_t * pcm, const void* buffer, snd_pcm_uframes_t size),                \
      (pcm, buffer, size), -ENOENT)

namespace {

// The forwarders test only whether Alsa() returned a table, not the single pointers, so a table
// may be handed out only when each of its members is set.
struct TAlsaLib {
// The type comes from the header's own prototype, so a pointer cannot drift from the function it
// stands for. The leading :: names the global function, which the member of the same name would
// otherwise hide inside the struct.
#define BRISKO_ALSA_MEMBER(Ret, Name, Params, Args, Fail) decltype(&::Name) Name = nullptr;
    BRISKO_ALSA_FUNCTIONS(BRISKO_ALSA_MEMBER)
#undef BRISKO_ALSA_MEMBER
    // snd_config_update() and the global configuration tree it makes.
    decltype(&::snd_config_update) Update = nullptr;
    // Holds the address of the library's variable, not its value: an update can put another tree
    // there, so the variable has to be read again after each one.
    snd_config_t** Config = nullptr;
};

// The library's functions, or null when it or one of them is missing. The
// library stays loaded for the life of the process.
const TAlsaLib* Alsa() {
    // Static, so that the address handed out stays valid. A failed load may leave it partly
    // filled, but then Lib is null and no caller gets to it.
    static TAlsaLib T;
    // The initialiser runs once, and C++ makes other threads that arrive meanwhile wait for it, so
    // no caller sees a table half filled. The outcome is kept either way: after a failed load Lib
    // stays null and later calls do not try again.
    static const TAlsaLib* const Lib = [] {
        const HMODULE H = LoadSystemLibrary(BRISKO_ALSA_SONAME);
        if (!H) return static_cast<const TAlsaLib*>(nullptr);
        bool Ok = true;
// #Name turns the name in the row into the string to look up, so the member snd_pcm_open is filled
// from the symbol "snd_pcm_open". A missing symbol only clears Ok; the verdict comes after the
// last row.
#define BRISKO_ALSA_BIND(Ret, Name, Params, Args, Fail) \
    if (!(T.Name = reinterpret_cast<decltype(T.Name)>(GetProcAddress(H, #Name)))) Ok = false;
        BRISKO_ALSA_FUNCTIONS(BRISKO_ALSA_BIND)
#undef BRISKO_ALSA_BIND
        T.Update = reinterpret_cast<decltype(T.Update)>(GetProcAddress(H, "snd_config_update"));
        // snd_config is a variable, so the lookup yields its address, hence the extra level of
        // pointer.
        T.Config = static_cast<snd_config_t**>(GetProcAddress(H, "snd_config"));
        if (!T.Update || !T.Config) Ok = false;
        // One absent symbol rejects the whole library, since a forwarder for it would otherwise
        // call through a null pointer.
        if (!Ok) {
            // The pointers already stored in T must not be used after this, so null is returned.
            // The successful path keeps H open, because the table needs the library's code to stay
            // mapped.
            FreeLibrary(H);
            return static_cast<const TAlsaLib*>(nullptr);
        }
        return static_cast<const TAlsaLib*>(&T);
    }();
    return Lib;
}

}  // namespace

// Shares the one-time load with the forwarders, so the answer cannot change later in the process.
bool AlsaLibLoaded() { return Alsa() != nullptr; }

// The library's global configuration tree as it stood after the last
// snd_config_update() (the one function that makes it).
snd_config_t* snd_config = nullptr;

// Calls the library's own update, then brings this program's snd_config in line with the library's
// variable. Without the second step, code here would go on using the tree pointer of an earlier
// update, or null before the first.
extern "C" int snd_config_update() {
    const TAlsaLib* L = Alsa();
    if (!L) return -ENOENT;
    const int R = L->Update();
    // Copied whatever R says, so that the two pointers agree after a failed update too.
    snd_config = *L->Config;
    return R;
}

// Params and Args carry their own parentheses and can be pasted straight after a name: the row for
// snd_pcm_drop gives a function that returns L->snd_pcm_drop (pcm), or -ENOENT when L is null.
// Fail has to suit the return type. Unsigned results such as snd_pcm_status_get_avail use 0,
// because -ENOENT would turn into a huge count there.
#define BRISKO_ALSA_FORWARD(Ret, Name, Params, Args, Fail) \
    extern "C" Ret Name Params {                           \
        const TAlsaLib* L = Alsa();                        \
        return L ? L->Name Args : Fail;                    \
    }
// A row whose types differ from the header's prototype does not compile, as it conflicts with that
// declaration.
BRISKO_ALSA_FUNCTIONS(BRISKO_ALSA_FORWARD)
#undef BRISKO_ALSA_FORWARD
