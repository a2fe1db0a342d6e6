#!/usr/bin/env bash
# Every throwaway signing certificate of the tests comes from here.
#
# make-signing-chain.sh DIR
#   A code-signing chain and timestamp authority as a real vendor has them,
#   with RSA 4096 keys and the subjects and extensions of signing-chain.cnf:
#     root.crt                 the root, trusted by the check (not in the PFX)
#     signer.pfx, password     code-signing leaf and its intermediate, with the
#                              leaf's key, under a random password
#     tsa-chain.pem, tsa.key   timestamp leaf (timeStamping) and its
#                              intermediate, for osslsigncode's -TSA-certs and
#                              -TSA-key; both chains end at root.crt
# make-signing-chain.sh --self-signed DIR NAME [OPENSSL-REQ-OPTION]...
#   A quick self-signed code-signing certificate (RSA 2048, valid for a
#   day): NAME.key and NAME.crt (PEM), and NAME.pfx under the password in
#   DIR/password, which is made random when there is none. Extra options go
#   to openssl req (-addext "crlDistributionPoints=...").
# DIR exists and is private.
set -euo pipefail

if [ "${1:-}" = --self-signed ]; then
    dir=$2 name=$3
    shift 3
    cd "$dir"
    [ -f password ] || openssl rand -hex 16 >password
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Kestrovan throwaway $name" \
        -keyout "$name.key" -out "$name.crt" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" "$@" 2>/dev/null
    openssl pkcs12 -export -inkey "$name.key" -in "$name.crt" -out "$name.pfx" -passout file:password
    exit 0
fi

dir=$1
config=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/signing-chain.cnf
cd "$dir"

names=(root intermediate leaf tsa_ca tsa)
for name in "${names[@]}"; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$name.key" 2>/dev/null &
done
for name in "${names[@]}"; do wait -n; done

issue() {  # NAME ISSUER|self DAYS DIGEST
    local name=$1 issuer=$2 days=$3 digest=$4
    local by_issuer=()
    [ "$issuer" = self ] || by_issuer=(-CA "$issuer.crt" -CAkey "$issuer.key")
    openssl req -new -x509 -config "$config" -section "req_$name" -extensions "ext_$name" \
        -key "$name.key" "${by_issuer[@]}" -days "$days" "-$digest" -out "$name.crt"
}
issue root self 9131 sha384
issue intermediate root 5479 sha384
issue leaf intermediate 1095 sha256
issue tsa_ca root 5479 sha256
issue tsa tsa_ca 4018 sha256

openssl rand -hex 16 >password
openssl pkcs12 -export -inkey leaf.key -in leaf.crt -certfile intermediate.crt -out signer.pfx \
    -passout file:password
cat tsa.crt tsa_ca.crt >tsa-chain.pem
