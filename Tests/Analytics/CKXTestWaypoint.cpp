#include "Analytics/CKXTestWaypoint.h"

#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointImp.h"

CKXTestWaypoint::CKXTestWaypoint(std::wstring const& name, std::vector<State> const& states, long long timestamp)
    : imp(new CKXWaypointImp(name.c_str()))
{
    imp->SetTimestamp(timestamp);
    for (State const& spec : states)
    {
        auto* state = new CKXStateImp(spec.name.c_str());
        for (auto const& attribute : spec.attributes)
        {
            auto* value = new CKXAttributeImp(attribute.first.c_str());
            value->SetValue(attribute.second.c_str());
            state->AddAttribute(value);
        }
        imp->AddState(state);
    }
}

CKXTestWaypoint::~CKXTestWaypoint()
{
    imp->Dispose();
}
