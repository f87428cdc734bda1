// `vesk prov …` (attestation keys and device identifiers provisioned into
// tessera, provisioning closed, provisioning state cleaned) and `vesk km
// attest` (a key's certificate chain). Keys, chains and certificates are
// converted between PEM and tessera's forms here, with OpenSSL.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "io.h"
#include "km_commands.h"

namespace vesk::cli {

void add_prov_commands(CLI::App &prov, const GlobalOptions &global);
void add_attest_command(CLI::App &km, const GlobalOptions &global);

// Every certificate of a PEM file, in order, as DER; throws Failure when
// there is none or one cannot be read.
std::vector<Bytes> pem_certificates(const Bytes &pem, const std::string &what);

// DER certificates as PEM text, in order.
std::string certificates_pem(const std::vector<Bytes> &certificates);

}  // namespace vesk::cli
