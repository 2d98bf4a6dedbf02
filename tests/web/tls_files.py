"""A certificate and key that a test makes for 127.0.0.1, with Debian's
openssl, in a folder of its own."""

import base64
import hashlib
import os
import subprocess
import tempfile


class TestCertificate:
    """A self-signed certificate for 127.0.0.1 and localhost (its own CA),
    and its key, mode 0600 unless told."""

    def __init__(self, key_mode=0o600, folder=None):
        self.folder = folder or tempfile.mkdtemp(prefix="parlan-tls-")
        self.cert = os.path.join(self.folder, "cert.pem")
        self.key = os.path.join(self.folder, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
             "-subj", "/CN=Parlan test", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(self.key, key_mode)

    def key_text(self):
        """The key's base64 body, to prove it is never written anywhere."""
        with open(self.key, encoding="ascii") as key:
            return "".join(line.strip() for line in key if not line.startswith("-----"))

    def spki_sha256(self):
        """The base64 SHA-256 of the public key, as Chromium's
        --ignore-certificate-errors-spki-list takes it."""
        public = subprocess.run(["openssl", "x509", "-in", self.cert, "-noout", "-pubkey"],
                                check=True, capture_output=True).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                             check=True, capture_output=True).stdout
        return base64.b64encode(hashlib.sha256(der).digest()).decode()
