#pragma once
// The sound libraries' own messages kept off the terminal. Without a sound
// device libasound and OpenAL Soft each write their errors to standard error;
// routed, every such line goes to a sink the program installs (the client's
// log), while the program's own report of the failure stays where it was.
//
// RouteSoundLibraryLogs runs once, before the first OpenAL call (the device
// opening does it): it gives libasound an error handler, and unless the user
// named a log file of their own (ALSOFT_LOGFILE) it points OpenAL Soft's log at
// a private file whose lines DrainSoundLibraryLog hands on. Any thread.

namespace mvcompat {

// Receives each library line without its line end; calls are serialised.
using SoundLibraryLogSink = void (*)(const char* line, void* user);
// Replaces the sink and returns the previous one. With none, lines go to
// standard error as the libraries would have written them.
SoundLibraryLogSink SetSoundLibraryLogSink(SoundLibraryLogSink sink, void* user);

void RouteSoundLibraryLogs();
// Hands on the complete lines OpenAL Soft wrote since the last call. Only
// after an OpenAL call: the library's first call opens the file.
void DrainSoundLibraryLog();

}  // namespace mvcompat
