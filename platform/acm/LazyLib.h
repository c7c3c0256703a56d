// The codec drivers' libraries (libsoxr, libgsm, libmpg123), loaded when a
// driver first opens a stream: a program that needs none of them never maps
// them, nor what they pull in (libsoxr's OpenMP runtime). Each table holds
// the functions its driver calls; it is null when the library or one of the
// functions is missing, and then the driver refuses to open a stream.
#pragma once

#include <soxr.h>
extern "C" {
#include <gsm.h>
}
#include <mpg123.h>

struct TSoxrLib {
    decltype(&::soxr_io_spec) soxr_io_spec;
    decltype(&::soxr_quality_spec) soxr_quality_spec;
    decltype(&::soxr_runtime_spec) soxr_runtime_spec;
    decltype(&::soxr_create) soxr_create;
    decltype(&::soxr_delete) soxr_delete;
    decltype(&::soxr_process) soxr_process;
    decltype(&::soxr_clear) soxr_clear;
};

struct TGsmLib {
    decltype(&::gsm_create) gsm_create;
    decltype(&::gsm_destroy) gsm_destroy;
    decltype(&::gsm_option) gsm_option;
    decltype(&::gsm_decode) gsm_decode;
    decltype(&::gsm_encode) gsm_encode;
};

struct TMpg123Lib {
    decltype(&::mpg123_init) mpg123_init;
    decltype(&::mpg123_new) mpg123_new;
    decltype(&::mpg123_delete) mpg123_delete;
    decltype(&::mpg123_param) mpg123_param;
    decltype(&::mpg123_format_none) mpg123_format_none;
    decltype(&::mpg123_format) mpg123_format;
    decltype(&::mpg123_open_feed) mpg123_open_feed;
    decltype(&::mpg123_feed) mpg123_feed;
    decltype(&::mpg123_read) mpg123_read;
    decltype(&::mpg123_close) mpg123_close;
};

// Loaded on the first call (thread-safe); the libraries stay mapped for the
// life of the process.
const TSoxrLib* SoxrLib();
const TGsmLib* GsmLib();
const TMpg123Lib* Mpg123Lib();
