#pragma once
// Event-model objects as the worker meets them, for the transcript tests: made through the host's entries and seen
// through the library's own classes.

#include <cstdint>
#include <string>

#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointImp.h"
#include "Events/EKXEventFlag.h"

namespace NKXTranscriptTest
{
// The object marked as the normaliser marks a name the map does not know.
template <class T> T* Unmapped(T* object)
{
    object->SetFlags(static_cast<std::uint8_t>(object->GetFlags() | KX_FLAG_UNMAPPED));
    return object;
}

// The object with the id the normaliser would give it.
template <class T> T* WithId(T* object, wchar_t const* id)
{
    object->SetId(id);
    return object;
}

inline CKXStateImp* State(wchar_t const* name)
{
    return static_cast<CKXStateImp*>(CKXState::Create(name));
}

inline CKXAttributeImp* Attribute(wchar_t const* name, std::wstring const& value)
{
    return static_cast<CKXAttributeImp*>(CKXAttribute::Create(name, value.c_str()));
}

inline CKXWaypointImp* Waypoint(wchar_t const* name, long long timestamp)
{
    auto* waypoint = static_cast<CKXWaypointImp*>(CKXWaypoint::Create(name));
    waypoint->SetTimestamp(timestamp);
    return waypoint;
}
} // namespace NKXTranscriptTest
