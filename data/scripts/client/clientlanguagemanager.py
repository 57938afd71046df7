# Text look-up for the native side: no texts are bundled yet.


def CPPLookup(category, key, number):
    return None
