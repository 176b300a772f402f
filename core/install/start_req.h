#pragma once
// The argument of starting an install from a previewed plan: the plan's id and
// the consent that repeats what the user accepted. Every member is required.

#include <string>

#include "core/json/record.h"

namespace pv {

struct InstallConsent {
    std::string plan_id;
    std::string sha256;
    std::string license_spdx;
    std::string target_dir;
    std::string accepted_at;  // as the page wrote it; never examined
};

struct InstallStartReq {
    std::string plan_id;
    InstallConsent consent;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::InstallConsent> = pv::json::fields(
    pv::json::field("planId", &pv::InstallConsent::plan_id), pv::json::field("sha256", &pv::InstallConsent::sha256),
    pv::json::field("licenseSpdx", &pv::InstallConsent::license_spdx),
    pv::json::field("targetDir", &pv::InstallConsent::target_dir),
    pv::json::field("acceptedAt", &pv::InstallConsent::accepted_at));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallConsent> = "InstallConsent";

template <>
inline constexpr auto pv::json::members<pv::InstallStartReq> = pv::json::fields(
    pv::json::field("planId", &pv::InstallStartReq::plan_id),
    pv::json::field("consent", &pv::InstallStartReq::consent));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallStartReq> = "InstallStartReq";
