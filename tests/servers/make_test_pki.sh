#!/bin/sh
# Makes throw-away TLS material for transport tests in the directory $1 (never commit its output):
#   ca.pem               a test authority that tests trust explicitly
#   server.pem/.key      leaf for localhost and 127.0.0.1, issued by ca.pem
#   rogue-ca.pem         an authority nobody trusts
#   rogue-server.pem/.key  leaf for the same names, issued by rogue-ca.pem
#   elsewhere.pem/.key   leaf issued by ca.pem for another name only (elsewhere.invalid)
set -eu
dir=${1:?usage: make_test_pki.sh DIR}
mkdir -p "$dir"
cd "$dir"

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

make_ca() {  # name, common name
    new_key "$1.key"
    openssl req -x509 -new -key "$1.key" -sha256 -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$1.pem"
}

make_leaf() {  # name, issuing ca, subject alternative names
    new_key "$1.key"
    cn=${3%%,*}
    openssl req -new -key "$1.key" -subj "/CN=${cn#DNS:}" -out "$1.csr"
    cat > "$1.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$3
authorityKeyIdentifier=keyid
subjectKeyIdentifier=hash
EXT
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -sha256 -days 2 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

make_ca ca "Zarn Transport Test CA"
make_leaf server ca "DNS:localhost,IP:127.0.0.1"
make_leaf elsewhere ca "DNS:elsewhere.invalid"
make_ca rogue-ca "Untrusted Test CA"
make_leaf rogue-server rogue-ca "DNS:localhost,IP:127.0.0.1"
