/*
 * Turns the shared space test into a rule that keeps particles inside: the base class walks the
 * group and asks Dies about each one, while this class supplies the verdict, the chunk tag and the
 * names used in reports.
 */
#pragma once
// Removes the particles outside its space (see pfxSpaceTermination).
#include "lumarc/particle/pfxTerminateWithin.h"

class pfxTerminateOutside : public pfxSpaceTermination {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("TOUT");

    pfxTerminateOutside() : pfxSpaceTermination(nullptr) {}
    explicit pfxTerminateOutside(pfxSpace* domain) : pfxSpaceTermination(domain) {}

protected:
    bool Dies(bool contained) const override { return !contained; }
    pfxSpaceTermination* Make(pfxSpace* domain) const override;
    uint32_t Tag() const override { return kTag; }
    const char* ClassName() const override { return "pfxTerminateOutside"; }
    const char* Source() const override { return "particle/pfxTerminateOutside"; }
};
