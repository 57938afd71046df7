#pragma once
// The client's bundled intro movie, which the front end plays at start: the
// game's emblem (a lantern-gold ring around a four-pointed star, with a soft
// glow) fading in over the front end's dusk sky, held, and fading back to
// the sky, with a soft chime as it brightens. The same on every run.
#include "tools/moviegen/moviewriter.h"

namespace mvmovie {

// The file's name in the data folder, as the front end's script names it.
inline constexpr char kIntroFileName[] = "morvane_intro.mkv";

MovieDescription IntroMovie();

}  // namespace mvmovie
