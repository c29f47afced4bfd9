"""Apache httpd on loopback serving a folder under /tarnwick/files/ over HTTPS with HTTP/2,
set up as a studio would: stock settings but for `AllowEncodedSlashes On`, which the
updater's URLs need (a file's whole path is one segment, data%2Fmaps%2Fx.pak; stock Apache
answers 404 to any encoded slash). Everything it writes lives in a temporary prefix folder.
"""
import os
import shutil
import tempfile

from nginx import PREFIX, Nginx

APACHE = shutil.which("apache2") or "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"

_CONFIG = """\
ServerRoot "{prefix}"
DefaultRuntimeDir "{prefix}"
PidFile "{prefix}/httpd.pid"
Listen 127.0.0.1:{port}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule mime_module {modules}/mod_mime.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule ssl_module {modules}/mod_ssl.so
LoadModule socache_shmcb_module {modules}/mod_socache_shmcb.so
LoadModule http2_module {modules}/mod_http2.so
{user}
ServerName localhost
TypesConfig /etc/mime.types
ErrorLog "{prefix}/error.log"
LogFormat "%D %>s %B %H \\"%r\\" %{{c}}L" requests
CustomLog "{prefix}/access.log" requests
Protocols h2 http/1.1
SSLEngine on
SSLCertificateFile "{cert}"
SSLCertificateKeyFile "{key}"
AllowEncodedSlashes {encoded_slashes}
Alias {files} "{root}/"
<Directory "{root}">
    Require all granted
</Directory>
"""


class Apache(Nginx):
    """The same interface as Nginx. encoded_slashes: Apache's AllowEncodedSlashes ("On", as
    the README asks of hosts, or "Off", Apache's default)."""

    def __init__(self, certs, root, port=0, encoded_slashes="On"):
        super().__init__(certs, root, port)
        self.encoded_slashes = encoded_slashes

    def _command(self, port):
        user = ""
        if os.geteuid() == 0:
            # Apache will not serve as root: its processes serve as www-data, who must be
            # able to read the files (test folders are private to their owner).
            user = "User www-data\nGroup www-data"
            self._open_for_others()
        config = os.path.join(self.prefix, "httpd.conf")
        with open(config, "w") as f:
            f.write(_CONFIG.format(prefix=self.prefix, port=port, modules=MODULES, user=user,
                                   cert=self.certs["cert"], key=self.certs["key"],
                                   encoded_slashes=self.encoded_slashes, files=PREFIX,
                                   root=self.root))
        return [APACHE, "-X", "-f", config, "-d", self.prefix]

    def _open_for_others(self):
        """Lets other users reach the served files and the prefix: the folders from the
        temporary folder down, and the files for reading. Nothing outside it changes."""
        top = os.path.realpath(tempfile.gettempdir())
        for start in (self.root, self.prefix):
            folder = os.path.realpath(start)
            while folder.startswith(top + os.sep):
                os.chmod(folder, os.stat(folder).st_mode | 0o055)
                folder = os.path.dirname(folder)
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                os.chmod(path, os.stat(path).st_mode | 0o044)
