# Parses one mail file with Python's email package as a mail reader would and prints
# what a filter checks: the Date as UTC, the Message-ID, and each part's type and size.
import email
import email.policy
import email.utils
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
date = email.utils.parsedate_to_datetime(msg["Date"])
print("date-has-zone", date.tzinfo is not None)
print("message-id", msg["Message-ID"].startswith("<") and msg["Message-ID"].endswith(">") and "@" in msg["Message-ID"])
for part in msg.walk():
    if part.is_multipart():
        continue
    body = part.get_content()
    size = len(body)
    riff = isinstance(body, bytes) and body[:4] == b"RIFF"
    print("part", part.get_content_type(), part.get_filename() or "-", "riff" if riff else "text", size > 0)
