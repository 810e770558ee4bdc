#!/usr/bin/python3
"""The devserver's object store driven by a third-party S3 client (boto3 from Debian's
python3-boto3): put, get, head, list with paging, delete, presigned URLs, and the requests it
does not implement, which must be refused without touching the stored object.

usage: S3ClientTest.py PATH/TO/velk-devserver
Exit codes: 0 passed, 1 failed, 77 skipped (boto3 missing outside CI).
"""
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import types
import urllib.error
import urllib.request

try:
    import boto3
    import botocore.auth
    import botocore.config
    from botocore.exceptions import ClientError
except ImportError as e:  # pragma: no cover
    print("boto3 is not installed (apt-get install python3-boto3):", e)
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

KEY_ID = "LTAIdevserverAccessKey01"
SECRET = "devserverSecretKeyForLocalUse1"
BUCKET = "velk-dev"

failures = []
checks = [0]


def check(condition, what):
    checks[0] += 1
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def error_of(call):
    """(HTTP status, S3 error code) of a call that must fail, or (0, "") when it succeeded."""
    try:
        call()
    except ClientError as e:
        return e.response["ResponseMetadata"]["HTTPStatusCode"], e.response["Error"]["Code"]
    return 0, ""


def fetch(url, method="GET", data=None):
    request = urllib.request.Request(url, method=method, data=data)
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def client(base, secret=SECRET):
    return boto3.session.Session().client(
        "s3", endpoint_url=base, region_name="us-east-1", aws_access_key_id=KEY_ID,
        aws_secret_access_key=secret,
        config=botocore.config.Config(signature_version="s3v4", s3={"addressing_style": "path"},
                                      retries={"max_attempts": 1}))


def run(base):
    s3 = client(base)
    md5 = lambda data: hashlib.md5(data).hexdigest()

    # put, get, head: lower-case ETags in this dialect
    keys = ["a+b.gif", "dir/x y.txt", "dir/sub/z.txt", "k1", "k2", "k3", "k4", "caf\u00e9"]
    for key in keys:
        put = s3.put_object(Bucket=BUCKET, Key=key, Body=key.encode() * 3, ContentType="text/plain")
        check(put["ETag"] == '"%s"' % md5(key.encode() * 3), "put ETag of %s: %s" % (key, put["ETag"]))
    got = s3.get_object(Bucket=BUCKET, Key="a+b.gif")
    check(got["Body"].read() == b"a+b.gif" * 3, "get body")
    check(got["ETag"] == '"%s"' % md5(b"a+b.gif" * 3), "get ETag")
    head = s3.head_object(Bucket=BUCKET, Key="dir/x y.txt")
    check(head["ContentLength"] == len(b"dir/x y.txt" * 3), "head length")
    check(head["ContentType"] == "text/plain", "head type")
    check(s3.head_bucket(Bucket=BUCKET)["ResponseMetadata"]["HTTPStatusCode"] == 200, "head bucket")
    check(error_of(lambda: s3.head_bucket(Bucket="no-such-bucket"))[0] == 404, "head of a missing bucket")
    check(error_of(lambda: s3.head_object(Bucket=BUCKET, Key="missing"))[0] == 404, "head of a missing key")

    # list with paging (ListObjectsV2, continuation tokens, url-encoded keys)
    pages = list(s3.get_paginator("list_objects_v2").paginate(Bucket=BUCKET, PaginationConfig={"PageSize": 3}))
    listed = [o["Key"] for p in pages for o in p.get("Contents", [])]
    check(listed == sorted(keys, key=lambda k: k.encode()), "paged listing: %r" % listed)
    check(len(pages) == 3 and all(p["KeyCount"] <= 3 for p in pages), "three pages of at most 3")
    check(all(o["ETag"] == '"%s"' % md5(o["Key"].encode() * 3) for p in pages for o in p["Contents"]),
          "listed ETags")
    after = s3.list_objects_v2(Bucket=BUCKET, StartAfter="k2")
    check([o["Key"] for o in after["Contents"]] == ["k3", "k4"], "start-after")
    tree = s3.list_objects_v2(Bucket=BUCKET, Prefix="dir/", Delimiter="/")
    check([o["Key"] for o in tree.get("Contents", [])] == ["dir/x y.txt"], "prefix listing")
    check([p["Prefix"] for p in tree.get("CommonPrefixes", [])] == ["dir/sub/"], "common prefixes")
    v1 = s3.list_objects(Bucket=BUCKET, MaxKeys=2)
    check([o["Key"] for o in v1["Contents"]] == ["a+b.gif", "caf\u00e9"] and v1["IsTruncated"],
          "version 1 listing")

    # what the store does not implement: 501, and the object stays as it was
    original = s3.get_object(Bucket=BUCKET, Key="k1")["Body"].read()
    refusals = {
        "copy": lambda: s3.copy_object(Bucket=BUCKET, Key="k1", CopySource={"Bucket": BUCKET, "Key": "k2"}),
        "put tagging": lambda: s3.put_object_tagging(Bucket=BUCKET, Key="k1",
                                                     Tagging={"TagSet": [{"Key": "a", "Value": "b"}]}),
        "get tagging": lambda: s3.get_object_tagging(Bucket=BUCKET, Key="k1"),
        "put acl": lambda: s3.put_object_acl(Bucket=BUCKET, Key="k1", ACL="private"),
        "get acl": lambda: s3.get_object_acl(Bucket=BUCKET, Key="k1"),
        "upload part copy": lambda: s3.upload_part_copy(Bucket=BUCKET, Key="k1", PartNumber=1, UploadId="0" * 32,
                                                        CopySource={"Bucket": BUCKET, "Key": "k2"}),
        "get part": lambda: s3.get_object(Bucket=BUCKET, Key="k1", PartNumber=1),
        "delete many": lambda: s3.delete_objects(Bucket=BUCKET, Delete={"Objects": [{"Key": "k1"}]}),
    }
    for name, call in refusals.items():
        status, code = error_of(call)
        check((status, code) == (501, "NotImplemented"), "%s answered %s %s" % (name, status, code))
    check(s3.get_object(Bucket=BUCKET, Key="k1")["Body"].read() == original, "k1 untouched by the refusals")

    # presigned URLs: GET and PUT, a wrong secret, expiry
    url = s3.generate_presigned_url("get_object", Params={"Bucket": BUCKET, "Key": "dir/x y.txt"}, ExpiresIn=300)
    check(fetch(url) == (200, b"dir/x y.txt" * 3), "presigned GET")
    forged = client(base, secret="not-the-secret").generate_presigned_url(
        "get_object", Params={"Bucket": BUCKET, "Key": "dir/x y.txt"}, ExpiresIn=300)
    check(fetch(forged)[0] == 403, "presigned GET with a wrong secret is refused")
    put_url = s3.generate_presigned_url("put_object", Params={"Bucket": BUCKET, "Key": "up/new.bin"}, ExpiresIn=300)
    check(fetch(put_url, "PUT", b"uploaded")[0] == 200, "presigned PUT")
    check(s3.get_object(Bucket=BUCKET, Key="up/new.bin")["Body"].read() == b"uploaded", "presigned PUT stored")
    check(fetch(put_url.replace("up%2Fnew.bin", "up%2Fother.bin").replace("up/new.bin", "up/other.bin"), "PUT",
                b"x")[0] == 403, "a presigned URL is bound to its key")

    class HourAgo(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return datetime.datetime.utcnow() - datetime.timedelta(hours=1)

    saved = botocore.auth.datetime
    botocore.auth.datetime = types.SimpleNamespace(datetime=HourAgo)
    try:
        stale = s3.generate_presigned_url("get_object", Params={"Bucket": BUCKET, "Key": "k1"}, ExpiresIn=60)
    finally:
        botocore.auth.datetime = saved
    status, body = fetch(stale)
    check(status == 403 and b"expired" in body, "expired presigned GET: %s %r" % (status, body[:200]))

    # delete
    check(s3.delete_object(Bucket=BUCKET, Key="k2")["ResponseMetadata"]["HTTPStatusCode"] == 204, "delete")
    check(error_of(lambda: s3.get_object(Bucket=BUCKET, Key="k2")) == (404, "NoSuchKey"), "deleted key is gone")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    data = tempfile.mkdtemp(prefix="velk-s3-client-")
    server = subprocess.Popen([sys.argv[1], "--port", "0", "--data", data, "--token", "s3-test"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        base = server.stdout.readline().strip()
        if not base.startswith("http://127.0.0.1:"):
            print("velk-devserver did not start:", base)
            return 1
        run(base)
    finally:
        server.terminate()
        status = server.wait(timeout=30)
        shutil.rmtree(data, ignore_errors=True)
    check(status == 0, "velk-devserver stopped cleanly (exit status %s)" % status)
    print("S3 client test: %d checks, %d failed" % (checks[0], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
