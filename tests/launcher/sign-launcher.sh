#!/usr/bin/env bash
# Signs copies of launcher.exe for the self-check tests:
#   launcher-accepted.exe  signed by "Nimbo Test Signer"
#   launcher-other.exe     signed by "Nimbo Other Signer"
#   launcher-test-ca.der   the test CA that issued both signers
# The keys live only in a temporary folder and are thrown away.
# Usage: sign-launcher.sh <launcher.exe> <output folder>
# Needs: openssl, osslsigncode.
set -euo pipefail

exe="$1"
out="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/ca.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Nimbo Launcher Test CA
O = Nimbo Test
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 3650 \
  -config "$work/ca.cnf" -extensions ca_ext 2>/dev/null

sign() { # <signer name> <file stem>
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$2.key" -out "$work/$2.csr" \
    -subj "/CN=$1/O=Nimbo Test" 2>/dev/null
  openssl x509 -req -in "$work/$2.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/$2.pem" -days 3650 -extfile "$work/ca.cnf" -extensions signer_ext 2>/dev/null
  rm -f "$out/launcher-$2.exe"
  osslsigncode sign -certs "$work/$2.pem" -key "$work/$2.key" -n "Nimbo launcher test" -h sha256 \
    -in "$exe" -out "$out/launcher-$2.exe" >/dev/null
}

sign "Nimbo Test Signer" accepted
sign "Nimbo Other Signer" other
openssl x509 -in "$work/ca.pem" -outform DER -out "$out/launcher-test-ca.der"
