# Text look-up for the native side: the front end's own labels.

_TEXTS = {
    ("uielementlanguage", "uielement.FrontEndTitle"): "Morvane",
    ("uielementlanguage", "uielement.FrontEndStatus"): "Enter your account name and password.",
    ("uielementlanguage", "uielement.FrontEndNews"):
        "<p align=center>Welcome to <font color=#ffd040>Morvane</font>. The meadow, the valley and the lake are open.</p>",
}


def CPPLookup(category, key, number):
    return _TEXTS.get((category, key))
