"""Certificates for a test site that the Windows program verifies under Wine.

Wine's crypt32 (8.0) hands an ECDSA certificate signature to
BCryptVerifySignature as r and s joined as they are, without padding each to
the key's size. An r or s that happens to begin with a zero byte (about one
signature in 128) reaches bcrypt one byte short and fails: the chain gets
CERT_TRUST_IS_NOT_SIGNATURE_VALID, which curl's Schannel code reports as
"schannel: error 0x00000008". Windows pads them, and OpenSSL takes such a
certificate too: only Wine refuses it. So a chain made for a test under Wine
is made again until every ECDSA signature in it is full width; one made
afresh for each run otherwise fails about one run in 64, by chance."""

import base64
import subprocess

# ecdsa-with-SHA1/SHA224/SHA256/SHA384/SHA512 all begin 1.2.840.10045.4.
_ECDSA_OID_PREFIX = bytes.fromhex("2a8648ce3d04")
_EC_PUBLIC_KEY_OID = bytes.fromhex("2a8648ce3d0201")  # 1.2.840.10045.2.1
_OID, _BIT_STRING, _VERSION = 0x06, 0x03, 0xA0


def _element(data, i=0):
    """The DER element at `i`: its tag, its contents and where the next begins."""
    tag, size = data[i], data[i + 1]
    i += 2
    if size & 0x80:
        count = size & 0x7F
        size = int.from_bytes(data[i:i + count], "big")
        i += count
    if i + size > len(data):
        raise ValueError("a DER element runs past its end")
    return tag, data[i:i + size], i + size


def _children(body):
    out, i = [], 0
    while i < len(body):
        tag, contents, i = _element(body, i)
        out.append((tag, contents))
    return out


def pem_certificates(path):
    """The DER of each certificate in a PEM file, in order."""
    out, lines = [], None
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line == "-----BEGIN CERTIFICATE-----":
                lines = []
            elif line == "-----END CERTIFICATE-----" and lines is not None:
                out.append(base64.b64decode("".join(lines)))
                lines = None
            elif lines is not None:
                lines.append(line)
    return out


class _Cert:
    def __init__(self, der):
        tbs, algorithm, signature = _children(_element(der)[1])[:3]
        fields = _children(tbs[1])
        if fields[0][0] == _VERSION:
            fields = fields[1:]
        # serial, signature algorithm, issuer, validity, subject, public key
        self.issuer, self.subject, key = fields[2][1], fields[4][1], fields[5][1]
        key_algorithm, key_bits = _children(key)[:2]
        self.key_width = None
        if _children(key_algorithm[1])[0][1] == _EC_PUBLIC_KEY_OID:
            # An uncompressed point after the unused-bits byte: 04, x, y.
            self.key_width = (len(key_bits[1]) - 2) // 2
        oid = _children(algorithm[1])[0]
        self.ecdsa = oid[0] == _OID and oid[1].startswith(_ECDSA_OID_PREFIX)
        self.rs = None
        if self.ecdsa and signature[0] == _BIT_STRING:
            r, s = _children(_element(signature[1][1:])[1])[:2]
            self.rs = (r[1].lstrip(b"\0"), s[1].lstrip(b"\0"))


def short_signatures(pem_paths):
    """The subjects (DER) of the certificates in these files whose ECDSA
    signature has an r or s shorter than the signing key's size; a
    certificate whose issuer is not among them counts as short, since
    nothing tells its width."""
    certs = [_Cert(der) for path in pem_paths for der in pem_certificates(path)]
    widths = {c.subject: c.key_width for c in certs}
    short = []
    for c in certs:
        if not c.ecdsa:
            continue
        width = widths.get(c.issuer)
        if c.rs is None or width is None or any(len(part) != width for part in c.rs):
            short.append(c.subject)
    return short


def make_site_certs(site, folder, tries=40):
    """Has the site program make its certificates in `folder` until Wine can
    verify the chain; gives the number of tries. A chain fails with odds of
    about 1 in 64, so `tries` failures in a row mean the check is wrong."""
    chain = [folder + "/ca.pem", folder + "/server.pem"]
    for attempt in range(1, tries + 1):
        subprocess.run([site, "make-certs", folder], check=True, capture_output=True, timeout=30,
                       stdin=subprocess.DEVNULL)
        if not short_signatures(chain):
            return attempt
    raise RuntimeError("%d certificate chains in a row had a short ECDSA signature" % tries)
