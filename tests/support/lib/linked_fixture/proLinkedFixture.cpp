// Reached only through the class registry, never by symbol.
#include "ostrel2/properties/proDeclare.h"

class proLinkedFixture : public proObject {
    PRO_DECLARE_CLASS()
    int count = 42;
};

PRO_IMPLEMENT_CLASS(proLinkedFixture, "proObject", proCreate<proLinkedFixture>)
PRO_PROPERTY(proLinkedFixture, Count, proPropertyIntNative, count, "NULL")
