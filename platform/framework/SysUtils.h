// The framework's exception classes, file-name routines and the command line.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const { return FMessage; }
    // Lets a handler add context and raise the same exception again.
    void SetMessage(std::string Msg) { FMessage = std::move(Msg); }

private:
    std::string FMessage;
};

// The silent exception: the application's exception handler ignores it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};
[[noreturn]] void Abort();

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};

class EListError : public Exception {
    using Exception::Exception;
};

class EConvertError : public Exception {
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
    using Exception::Exception;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};

// Errors of reading or writing stored descriptions and raw stream I/O.
class EFilerError : public EStreamError {
    using EStreamError::EStreamError;
};

class EReadError : public EFilerError {
    using EFilerError::EFilerError;
};

class EWriteError : public EFilerError {
    using EFilerError::EFilerError;
};

class EClassNotFound : public EFilerError {
    using EFilerError::EFilerError;
};

// A syntax error in a stored description's text.
class EParserError : public EConvertError {
    using EConvertError::EConvertError;
};

class EThread : public Exception {
    using Exception::Exception;
};

// ---- files -----------------------------------------------------------------

// The absolute form of Name: relative names are taken from the current
// directory; ".", ".." and repeated '/' are resolved in the text, without
// looking at the file system. An empty name stays empty.
std::string ExpandFileName(const std::string& Name);
// True for an existing file that is not a directory.
bool FileExists(const std::string& Name);
// True when the file was removed.
bool DeleteFile(const std::string& Name);
// The part of Name after its last '/'.
std::string ExtractFileName(const std::string& Name);

// Searching a directory: FindFirst gives the first entry matching Path (its
// last part may hold the wildcards * and ?), FindNext the following ones;
// both answer 0 when an entry was found. Directories ("." and ".." never)
// are found only when Attr has faDirectory. FindClose ends the search (the
// record's destructor does too).
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

struct TSearchHandle;
struct TSearchRec {
    std::string Name;
    std::int64_t Size = 0;
    int Attr = 0;
    std::shared_ptr<TSearchHandle> FindHandle;
};
int FindFirst(const std::string& Path, int Attr, TSearchRec& F);
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

// ---- command line ----------------------------------------------------------

// The number of arguments after the program name.
int ParamCount();
// Argument Index (0: the program's path); empty when there is none.
std::string ParamStr(int Index);
// Replaces the arguments seen by ParamCount/ParamStr (by default the
// process's own, from the system).
void SetCommandLine(int Argc, const char* const* Argv);
