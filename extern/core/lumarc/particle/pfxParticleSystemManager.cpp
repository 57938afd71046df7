/*
 * Fills the tables that map a chunk tag to a function creating the matching particle object, and
 * builds the empty particle system used when a real asset cannot be had. RegisterParticleFactories
 * takes the registry from its caller and, through the Add and Make templates, stores one creator
 * per listed class in the table of that class's base type. Its last step hands the asset manager
 * the Fallback callback, which forwards to CreateFallbackParticleSystemMaster. A tag can be
 * resolved through a table only after this has run on that registry.
 */
#include "lumarc/particle/pfxCatmullRomBlendGenerator.h"
#include "lumarc/particle/pfxCylinderPointGenerator.h"
#include "lumarc/particle/pfxGeoGenerator.h"
#include "lumarc/particle/pfxHoldGenerator.h"
#include "lumarc/particle/pfxLinearBlendGenerator.h"
#include "lumarc/particle/pfxParticleSystemManager.h"

#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"

#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxAlignToVelocity.h"
#include "lumarc/particle/pfxApplyAfter.h"
#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxBoxPointGenerator.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxDiscBounce.h"
#include "lumarc/particle/pfxDrag.h"
#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxEmitFromParticle.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxGaussianGenerator.h"
#include "lumarc/particle/pfxGravity.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "lumarc/particle/pfxPointColorGenerator.h"
#include "lumarc/particle/pfxRangeColorGenerator.h"
#include "lumarc/particle/pfxRangePointGenerator.h"
#include "lumarc/particle/pfxRestore.h"
#include "lumarc/particle/pfxSequence.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxSetAttribute.h"
#include "lumarc/particle/pfxSineGenerator.h"
#include "lumarc/particle/pfxSphere.h"
#include "lumarc/particle/pfxSpherePointGenerator.h"
#include "lumarc/particle/pfxTargetAlpha.h"
#include "lumarc/particle/pfxTargetColor.h"
#include "lumarc/particle/pfxTerminateAfter.h"
#include "lumarc/particle/pfxTerminateOutside.h"
#include "lumarc/particle/pfxTerminateWithin.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "lumarc/particle/pfxUniformUnaryGenerator.h"
#include "lumarc/particle/pfxVortex.h"
#include "ostrel2/core/corErrorHandler.h"

#include <new>

namespace {

// The creator stored in the tables. Each pair of C and Base gives its own plain function, so a
// table needs only a function pointer and no state. C must convert to Base, or the instantiation
// does not compile. Null comes back when there is no memory for the object itself.
template <class C, class Base>
Base* Make()
{
    return new (std::nothrow) C;
}

// Base is deduced from the table, so a call names only the class: Add<pfxBox>(spaces) takes Base
// as pfxSpace and registers Make<pfxBox, pfxSpace> under pfxBox::kTag. Passing a table of an
// unrelated base fails to compile.
template <class C, class Base>
void Add(pfxFactoryTable<Base>& table)
{
    table.Register(C::kTag, &Make<C, Base>);
}

const char* const kSource = "particle/pfxParticleSystemManager";

// Adapts the fallback to the callback signature the asset manager expects. A null id is replaced
// by the empty id, because the function below takes a reference and prints it in its warnings. The
// context and the last pointer are not used.
assBase* Fallback(const assId* id, assContextBase*, int reason, void*)
{
    return CreateFallbackParticleSystemMaster(id ? *id : assId::Empty(), reason);
}

} // namespace

// Each call returns a new object, so two missing assets do not share a prototype. The reason
// decides only whether a warning is reported and which one; the result is the same for each value.
pfxParticleSystemMaster* CreateFallbackParticleSystemMaster(const assId& id, int reason)
{
    if (reason == 1)
        COR_REPORT(kSource, corLevelWarning, "Particle %s not found. Using default fallback", id.ToString().c_str());
    else if (reason == 2)
        COR_REPORT(kSource, corLevelWarning, "Error encountered loading particle %s. Using default fallback",
                   id.ToString().c_str());
    // Null when the asset object cannot be allocated, so a caller has to check the result.
    return new (std::nothrow) pfxParticleSystemMaster;
}

// A class is listed under the base its users ask for, since each base has a table of its own. A
// new particle class needs a line here, in the table of its base, and a tag not yet used in that
// table.
void RegisterParticleFactories(pfxFactoryRegistry& registry)
{
    pfxFactoryTable<pfxParticleOperator>& operators = registry.Operators();
    Add<pfxAccelerate>(operators);
    Add<pfxAccelerateSpin>(operators);
    Add<pfxAlignToVelocity>(operators);
    Add<pfxApplyAfter>(operators);
    Add<pfxBounce>(operators);
    Add<pfxCompositeParticleOperator>(operators);
    Add<pfxDiscBounce>(operators);
    Add<pfxEmit>(operators);
    Add<pfxMove>(operators);
    Add<pfxSetColorAttribute>(operators);
    Add<pfxSetGrowthAttribute>(operators);
    Add<pfxSetPosAttribute>(operators);
    Add<pfxSetPos2Attribute>(operators);
    Add<pfxSetRotationAttribute>(operators);
    Add<pfxSetSizeAttribute>(operators);
    Add<pfxSetSpinAttribute>(operators);
    Add<pfxSetStretchAttribute>(operators);
    Add<pfxSetVelAttribute>(operators);
    Add<pfxTerminateAfter>(operators);
    Add<pfxTerminateOutside>(operators);
    Add<pfxTerminateWithin>(operators);
    Add<pfxDummyOp>(operators);
    Add<pfxTargetAlpha>(operators);
    Add<pfxRestore>(operators);
    Add<pfxGravity>(operators);
    Add<pfxVortex>(operators);
    Add<pfxSequence>(operators);
    Add<pfxEmitFromParticle>(operators);
    Add<pfxDrag>(operators);
    Add<pfxTargetColor>(operators);
    Add<pfxKeyframeColorOperator>(operators);
    // Sequence stages have their own table, apart from the operators, although pfxSequence itself
    // is registered as an operator.
    Add<pfxSequenceStage>(registry.SequenceStages());
    // The three keyframe types share pfxKeyframeTag. They do not collide, because each goes into a
    // separate table. Register is called directly since Add would take the tag from the class's
    // kTag; the created type is also the table's base, so Make gets the same type twice.
    registry.ColorKeyframes().Register(pfxKeyframeTag, &Make<pfxKeyframeColor, pfxKeyframeColor>);
    registry.PointKeyframes().Register(pfxKeyframeTag, &Make<pfxKeyframePoint, pfxKeyframePoint>);
    registry.FloatKeyframes().Register(pfxKeyframeTag, &Make<pfxKeyframeFloat, pfxKeyframeFloat>);

    // Float, point and colour generators are separate class families. A kind that exists for
    // several value types, such as the hold or linear blend generator, therefore needs one line in
    // each matching table.
    pfxFactoryTable<pfxFloatGenerator>& floats = registry.FloatGenerators();
    Add<pfxAddFloatGenerator>(floats);
    Add<pfxConstFloatGenerator>(floats);
    Add<pfxGaussianGenerator>(floats);
    Add<pfxSequenceFloatGenerator>(floats);
    Add<pfxSineGenerator>(floats);
    Add<pfxUniformGenerator>(floats);
    Add<pfxUniformUnaryGenerator>(floats);
    Add<pfxDiscreteRandomFloatGenerator>(floats);
    Add<pfxHoldFloatGenerator>(floats);
    Add<pfxLinearBlendFloatGenerator>(floats);
    Add<pfxKeyframeFloatGenerator>(floats);

    pfxFactoryTable<pfxPointGenerator>& points = registry.PointGenerators();
    Add<pfxAddPointGenerator>(points);
    Add<pfxBoxPointGenerator>(points);
    Add<pfxConstPointGenerator>(points);
    Add<pfxRangePointGenerator>(points);
    Add<pfxSequencePointGenerator>(points);
    Add<pfxSpherePointGenerator>(points);
    Add<pfxDiscreteRandomPointGenerator>(points);
    Add<pfxCatmullRomBlendGenerator>(points);
    Add<pfxCylinderPointGenerator>(points);
    Add<pfxGeoGenerator>(points);
    Add<pfxHoldPointGenerator>(points);
    Add<pfxLinearBlendPointGenerator>(points);
    Add<pfxKeyframePointGenerator>(points);

    pfxFactoryTable<pfxColorGenerator>& colors = registry.ColorGenerators();
    Add<pfxAddColorGenerator>(colors);
    Add<pfxConstColorGenerator>(colors);
    Add<pfxRangeColorGenerator>(colors);
    Add<pfxSequenceColorGenerator>(colors);
    Add<pfxDiscreteRandomColorGenerator>(colors);
    Add<pfxHoldColorGenerator>(colors);
    Add<pfxLinearBlendColorGenerator>(colors);
    Add<pfxPointColorGenerator>(colors);
    Add<pfxKeyframeColorGenerator>(colors);

    pfxFactoryTable<pfxSpace>& spaces = registry.Spaces();
    Add<pfxHalfSpace>(spaces);
    Add<pfxSphere>(spaces);
    Add<pfxBox>(spaces);
    Add<pfxCylinder>(spaces);

    // Without an asset manager the tables above are still complete and only the fallback is left
    // out. A manager created later does not get it unless this function runs again.
    if (assManager* manager = assManager::GetInstance())
        manager->RegisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface(), nullptr, &Fallback);
}
