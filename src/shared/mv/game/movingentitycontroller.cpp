/*
 * Converts speeds and angles to small codes, applies facings to a borrowed body and owns one state
 * machine from construction to destruction. CodeForSpeed, QuantizeSpeed and SpeedForCode share the
 * 0.2 step and the offset of 5 rate codes, so they must change together. Python can read the state
 * machine's wrapper but cannot construct a controller.
 */
#include "shared/mv/game/movingentitycontroller.h"

#include "shared/mv/game/characterstatemachine.h"

#include <boost/python.hpp>

#include <cmath>

namespace Morvane {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;

boost::python::object ReturnSame(boost::python::object instance) { return instance; }

boost::python::object StateMachineProperty(const MovingEntityController& controller)
{
    return boost::python::object(boost::python::handle<>(controller.GetStateMachineWrapper()));
}

}  // namespace

MovingEntityController::MovingEntityController(EntityBodyBase* body)
    : m_body(body), m_stateMachine(new CharacterStateMachine)
{
}

MovingEntityController::~MovingEntityController() { delete m_stateMachine; }

_object* MovingEntityController::GetStateMachineWrapper() const
{
    PyObject* wrapper = m_stateMachine ? m_stateMachine->GetScriptWrapper() : nullptr;
    if (!wrapper)
        wrapper = Py_None;
    // The caller's handle releases one reference, so None needs its own increment too.
    Py_INCREF(wrapper);
    return wrapper;
}

void MovingEntityController::SetCurrentFacing(const EntityFacing& facing, bool)
{
    if (!m_body || facing == m_body->GetFacing())
        return;
    // Yaws of 3.1 and -3.1 differ by 6.2, which becomes about -0.083 after one turn is subtracted.
    float difference = m_body->GetYaw() - facing.yaw;
    if (difference > kPi)
        difference -= kTwoPi;
    else if (difference < -kPi)
        difference += kTwoPi;
    if (std::fabs(difference) > 0.001f)
        m_body->SetYaw(facing.yaw);
    m_body->SetFacing(facing);
}

float MovingEntityController::SpeedForCode(uint8_t code) const
{
    if (code < kRateCount)
        return m_rates[code];
    return float(code - 5) * 0.2f;
}

uint8_t MovingEntityController::CodeForSpeed(float speed)
{
    // The negated test also sends NaN to 255. A speed of 2.5 gives 12 units and code 17, which
    // SpeedForCode reads as 2.4.
    if (!(speed <= 50.0f))
        return 255;
    // Truncated toward zero; the low 8 bits of a negative product are not relied on.
    const float scaled = speed * 5.0f;
    const int32_t units = scaled > -1.0e9f ? int32_t(scaled) : 0;
    return uint8_t(5 + uint8_t(units & 0xFF));
}

float MovingEntityController::QuantizeSpeed(float speed)
{
    if (!(speed <= 50.0f))
        return 50.0f;
    const float scaled = speed * 5.0f;
    const int32_t units = scaled > -1.0e9f ? int32_t(scaled) : 0;
    return float(units & 0xFF) * 0.2f;
}

int32_t MovingEntityController::DirectionCodeForAngle(float angle)
{
    const float s = kPi / 4.0f;
    // Half a sector is added so that codes centre on multiples of 45 degrees: 0.3 rad gives 0, 0.5
    // gives 1 and -0.5 wraps to 7.
    const float a = angle + s / 2.0f;
    const float wrapped = a - std::floor(a / kTwoPi) * kTwoPi;
    const int32_t code = int32_t(std::floor(wrapped / s));
    return code > 7 ? 7 : (code < 0 ? 0 : code);
}

void DefineMovingEntityControllerClass()
{
    using namespace boost::python;
    class_<MovingEntityController, boost::noncopyable>("MovingEntityController", no_init)
        .add_property("characterstatemachine", &StateMachineProperty);
    def("CreateWrapper", &ReturnSame);
}

}  // namespace Morvane
