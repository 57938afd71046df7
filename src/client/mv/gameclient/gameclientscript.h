#pragma once
// The game client's script object: a PyCPPObject of type name "GameClient"
// over the game client, made afresh on each request, with no release
// callback (the game client belongs to the application). Its method table
// holds the methods built so far, in the order of the full script surface.
// Main thread only.
typedef struct _object PyObject;
struct PyMethodDef;
class gfxStatsWindow;

namespace Morvane {

class GameClient;

// A new reference; null with the interpreter's error set.
PyObject* CreateGameClientScriptObject(GameClient* client);
// Its method table (ending in an empty entry).
PyMethodDef* GetGameClientScriptMethods();
// "TogglePerfStats": a hidden window shows its first page; a shown one
// steps to the next page, and after the last hides and goes back to the
// first.
void CycleStatsWindow(gfxStatsWindow& stats);

}  // namespace Morvane
