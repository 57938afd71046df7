// This program turns the core library's compiled-in cases into its tests.
extern "C" const bool mvRunCompiledInUnits;
extern "C" const bool mvRunCompiledInUnits = true;
