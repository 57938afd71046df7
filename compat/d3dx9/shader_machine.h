#pragma once
// The extension library's shader machines: run vertex and pixel shader token
// streams on the reference device. Two machines: the interpreter, and the
// compiling machine, which makes each vertex and pixel program a native
// routine (where this build has the compiler and the program uses only what
// it compiles; everything else runs on the interpreter). The one chosen at start-up is
// installed when the program starts (this library is linked whole), so
// shader objects that effects create run: the compiling machine where it is
// available, unless the environment's MV_SHADER_MACHINE says `interpreter`
// (or `compiled`).
namespace mvd3d9 {
class ShaderMachine;
}

namespace mvsh {

// The process-wide machine chosen at start-up.
mvd3d9::ShaderMachine* Machine();
// Each machine by name, whatever was chosen (the compiling one interprets
// everything when the compiler is not available).
mvd3d9::ShaderMachine* Interpreter();
mvd3d9::ShaderMachine* CompiledMachine();
// Whether pixel programs can be compiled in this process.
bool CompiledAvailable();
// Installs the chosen machine with the device again (after someone installed another machine or none).
void InstallMachine();

} // namespace mvsh
