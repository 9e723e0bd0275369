// The STRATA control module's fixed identities: class, type-library and interface ids,
// program ids and the dispatch ids of its properties, methods and events. Shared by the
// module and the host-side wrapper.
#pragma once

#include <com/com.h>

namespace strata {

// These ids are what DllRegisterServer writes and what TStrata creates by, so changing a value
// breaks existing registrations and clients.
inline constexpr com::CLSID CLSID_Strata = {
    0x852DE768, 0xB495, 0x4F69, {0xAA, 0xA9, 0x58, 0xDF, 0xE0, 0x85, 0x88, 0x4A}};
inline constexpr com::CLSID CLSID_StrataPropPage = {
    0xCE78E497, 0x2DD6, 0x4F54, {0xBD, 0xDD, 0xE5, 0xD0, 0x5F, 0xAA, 0xF1, 0x2E}};
inline constexpr com::GUID LIBID_STRATALib = {
    0x23A022E8, 0xA676, 0x4E7B, {0x8C, 0x30, 0xD3, 0xD7, 0x0D, 0xEA, 0xCD, 0xFD}};
inline constexpr com::IID DIID__DStrata = {
    0xCC3DC4D8, 0x0C3C, 0x4C03, {0x91, 0x79, 0xA6, 0x0E, 0x45, 0x8A, 0xA2, 0x9C}};
inline constexpr com::IID DIID__DStrataEvents = {
    0x434286E9, 0x804C, 0x4C77, {0xBA, 0xDC, 0x5E, 0x98, 0x7E, 0x79, 0x0C, 0xCC}};

// Each ProgID is registered as a key whose CLSID subkey maps back to the class id.
inline constexpr const char* kProgIdCtrl = "STRATA.StrataCtrl.1";
inline constexpr const char* kProgIdPropPage = "STRATA.StrataPropPage.1";
inline constexpr const char* kTypeNameCtrl = "Strata Control";
inline constexpr const char* kTypeNamePropPage = "Strata Property Page";
// Written as a decimal string under the control's MiscStatus\1 key at registration.
inline constexpr com::DWORD kMiscStatus = 0x20191;

// _DStrata properties.
enum : com::DISPID {
    // Properties and methods share one numbering from 1 to 23, and TStrata's getters, setters and
    // Call use these ids directly.
    DISPID_CurrentFrame = 1,
    DISPID_BegFrame = 2,
    DISPID_EndFrame = 3,
    DISPID_SubBegFrame = 4,
    DISPID_SubEndFrame = 5,
    DISPID_SliderEnable = 6,
    DISPID_PageSize = 7,
    DISPID_SamplingTime = 8,
    DISPID_LBtnUpInterval = 9,
    DISPID_ThumbVisible = 10,
    DISPID_FrameRate = 11,
    DISPID_DisplayType = 12,
    DISPID_RangeOffset = 13,
    DISPID_FrameType = 14,
    DISPID_ThumToolTip = 15,
    // Methods.
    DISPID_SetTrigger = 16,
    DISPID_SetFrameRange = 17,
    DISPID_SetSubRange = 18,
    DISPID_GetRange = 19,
    DISPID_SetCurrent = 20,
    DISPID_GetCurrent = 21,
    DISPID_SetEventFrameList = 22,
    DISPID_SetBlockInfo = 23,
    // AboutBox uses the standard automation id for an about box instead of the next number.
    DISPID_AboutBox = -552,
};

// _DStrataEvents.
enum : com::DISPID {
    // Event ids restart at 1 and overlap the property ids, which does no harm because they belong
    // to the separate event interface and EventSink::Invoke switches only on these three.
    DISPID_ChangeFrame = 1,
    DISPID_ChangeSubBegFrame = 2,
    DISPID_ChangeSubEndFrame = 3,
};

} // namespace strata
