#!/usr/bin/env python3
"""Writes data/ui_target_areaofeffect.geo, the ground marker of area
targeting: one flat unit quad on the ground (x and z from -0.5 to 0.5, y 0,
facing up), one triangle-list piece drawn with LumVisibleBoundingShape.fx,
whose "SolidMatDiffuse" the user controller colours by the target type. The
marker is scaled to the area's diameter. Written with the same chunk writer
as data/default.geo; run from the tree's root; the output is the same on
every run."""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def writer():
    spec = importlib.util.spec_from_file_location("default_geometry", os.path.join(HERE, "make-default-geometry.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.EFFECT = "LumVisibleBoundingShape.fx"
    # Corners seen from above: back left, front left, back right, front right.
    module.VERTICES = [(-0.5, 0.0, -0.5), (-0.5, 0.0, 0.5), (0.5, 0.0, -0.5), (0.5, 0.0, 0.5)]
    module.INDICES = [0, 1, 2, 2, 1, 3]
    return module


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/ui_target_areaofeffect.geo"
    with open(path, "wb") as f:
        f.write(writer().body().encode("ascii"))


if __name__ == "__main__":
    main()
