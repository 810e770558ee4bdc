#!/usr/bin/python3
"""The devserver's object store driven by a third-party S3 client (boto3 from Debian's
python3-boto3): put, get, head, list with paging, delete, presigned URLs, and the requests it
does not implement, which must be refused without touching the stored object; ranged and
conditional reads and multi-threaded downloads; multipart uploads; stored metadata; paginators
over a table of listing cases. Each part runs on when another fails (an exception fails the part
it came from), and the script fails at the end if any check failed.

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
import traceback
import types
import urllib.error
import urllib.request

try:
    import boto3
    import boto3.s3.transfer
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


def section(name, body, *args):
    """Runs one part of the test; an exception is one failed check, and the next part runs."""
    try:
        body(*args)
    except Exception:  # noqa: BLE001 - any failure of the part is reported, not fatal
        check(False, "%s stopped: %s" % (name, traceback.format_exc()))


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


def md5(data):
    return hashlib.md5(data).hexdigest()


def basics(base):
    s3 = client(base)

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
    check(all(o["ETag"] == '"%s"' % md5(o["Key"].encode() * 3) for p in pages for o in p.get("Contents", [])),
          "listed ETags")
    after = s3.list_objects_v2(Bucket=BUCKET, StartAfter="k2")
    check([o["Key"] for o in after.get("Contents", [])] == ["k3", "k4"], "start-after")
    tree = s3.list_objects_v2(Bucket=BUCKET, Prefix="dir/", Delimiter="/")
    check([o["Key"] for o in tree.get("Contents", [])] == ["dir/x y.txt"], "prefix listing")
    check([p["Prefix"] for p in tree.get("CommonPrefixes", [])] == ["dir/sub/"], "common prefixes")
    v1 = s3.list_objects(Bucket=BUCKET, MaxKeys=2)
    check([o["Key"] for o in v1.get("Contents", [])] == ["a+b.gif", "caf\u00e9"] and v1["IsTruncated"],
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
    check(s3.create_bucket(Bucket=BUCKET)["ResponseMetadata"]["HTTPStatusCode"] == 200,
          "creating the bucket that exists answers 200")


def ranged_reads(base, work):
    s3 = client(base)
    data = os.urandom(3 * 1024 * 1024 + 12345)
    s3.put_object(Bucket=BUCKET, Key="ranged/blob.bin", Body=data)
    for header, expected, content_range in [("bytes=100-199", data[100:200], "bytes 100-199/%d" % len(data)),
                                            ("bytes=-10", data[-10:], "bytes %d-%d/%d" % (len(data) - 10, len(data) - 1, len(data))),
                                            ("bytes=%d-" % (len(data) - 3), data[-3:], None)]:
        got = s3.get_object(Bucket=BUCKET, Key="ranged/blob.bin", Range=header)
        body = got["Body"].read()
        check(got["ResponseMetadata"]["HTTPStatusCode"] == 206 and body == expected,
              "%s: %s, %d bytes" % (header, got["ResponseMetadata"]["HTTPStatusCode"], len(body)))
        if content_range:
            check(got.get("ContentRange") == content_range, "%s Content-Range %s" % (header, got.get("ContentRange")))
    check(error_of(lambda: s3.get_object(Bucket=BUCKET, Key="ranged/blob.bin", Range="bytes=%d-" % len(data)))
          == (416, "InvalidRange"), "a range past the end is 416 InvalidRange")
    etag = s3.head_object(Bucket=BUCKET, Key="ranged/blob.bin")["ETag"]
    check(error_of(lambda: s3.get_object(Bucket=BUCKET, Key="ranged/blob.bin", IfNoneMatch=etag))[0] == 304,
          "If-None-Match of the current ETag is 304")
    check(error_of(lambda: s3.get_object(Bucket=BUCKET, Key="ranged/blob.bin", IfMatch='"0000"'))
          == (412, "PreconditionFailed"), "If-Match of another ETag is 412")
    later = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1)
    check(error_of(lambda: s3.head_object(Bucket=BUCKET, Key="ranged/blob.bin", IfModifiedSince=later))[0] == 304,
          "If-Modified-Since after the last change is 304")

    # Downloads in parallel ranges: the file written is the object, byte for byte.
    config = boto3.s3.transfer.TransferConfig(multipart_threshold=1024 * 1024, multipart_chunksize=1024 * 1024,
                                              max_concurrency=8)
    target = os.path.join(work, "download.bin")
    s3.download_file(BUCKET, "ranged/blob.bin", target, Config=config)
    written = os.path.getsize(target)
    print("multi-threaded download: %d bytes written for a %d-byte object" % (written, len(data)))
    with open(target, "rb") as f:
        check(f.read() == data, "multi-threaded download wrote %d bytes for %d" % (written, len(data)))


def multipart(base, work):
    s3 = client(base)
    data = os.urandom(12 * 1024 * 1024 + 5)
    source = os.path.join(work, "upload.bin")
    with open(source, "wb") as f:
        f.write(data)
    config = boto3.s3.transfer.TransferConfig(multipart_threshold=5 * 1024 * 1024,
                                              multipart_chunksize=5 * 1024 * 1024, max_concurrency=4)
    s3.upload_file(source, BUCKET, "mp/upload.bin", Config=config,
                   ExtraArgs={"ContentType": "video/mp4", "Metadata": {"take": "3"}, "CacheControl": "max-age=60"})
    head = s3.head_object(Bucket=BUCKET, Key="mp/upload.bin")
    chunks = [data[i:i + 5 * 1024 * 1024] for i in range(0, len(data), 5 * 1024 * 1024)]
    expected = '"%s-%d"' % (md5(b"".join(hashlib.md5(c).digest() for c in chunks)), len(chunks))
    check(head["ETag"] == expected, "multipart ETag %s, expected %s" % (head["ETag"], expected))
    check(head["ContentLength"] == len(data), "multipart length %s" % head["ContentLength"])
    check(head.get("Metadata") == {"take": "3"} and head.get("CacheControl") == "max-age=60"
          and head.get("ContentType") == "video/mp4", "multipart object's headers: %r" % head)
    check(s3.get_object(Bucket=BUCKET, Key="mp/upload.bin")["Body"].read() == data, "multipart object's bytes")
    check(not s3.list_multipart_uploads(Bucket=BUCKET).get("Uploads"), "no upload left after completing")

    # By hand: the object appears only when complete; a listed part must be as stored; abort.
    upload = s3.create_multipart_upload(Bucket=BUCKET, Key="mp/hand.bin")["UploadId"]
    first = s3.upload_part(Bucket=BUCKET, Key="mp/hand.bin", PartNumber=1, UploadId=upload, Body=chunks[0])
    last = s3.upload_part(Bucket=BUCKET, Key="mp/hand.bin", PartNumber=2, UploadId=upload, Body=b"tail")
    check(error_of(lambda: s3.head_object(Bucket=BUCKET, Key="mp/hand.bin"))[0] == 404,
          "no object before the upload completes")
    parts = s3.list_parts(Bucket=BUCKET, Key="mp/hand.bin", UploadId=upload).get("Parts", [])
    check([(p["PartNumber"], p["Size"]) for p in parts] == [(1, len(chunks[0])), (2, 4)], "list parts: %r" % parts)
    check(error_of(lambda: s3.complete_multipart_upload(
        Bucket=BUCKET, Key="mp/hand.bin", UploadId=upload,
        MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": first["ETag"]}, {"PartNumber": 2, "ETag": '"00"'}]}))
          == (400, "InvalidPart"), "completing with a part of another ETag is refused")
    done = s3.complete_multipart_upload(
        Bucket=BUCKET, Key="mp/hand.bin", UploadId=upload,
        MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": first["ETag"]}, {"PartNumber": 2, "ETag": last["ETag"]}]})
    check(done["ETag"].endswith('-2"'), "complete answers the multipart ETag: %s" % done["ETag"])
    check(s3.get_object(Bucket=BUCKET, Key="mp/hand.bin")["Body"].read() == chunks[0] + b"tail", "completed bytes")
    upload = s3.create_multipart_upload(Bucket=BUCKET, Key="mp/aborted.bin")["UploadId"]
    s3.upload_part(Bucket=BUCKET, Key="mp/aborted.bin", PartNumber=1, UploadId=upload, Body=b"gone")
    s3.abort_multipart_upload(Bucket=BUCKET, Key="mp/aborted.bin", UploadId=upload)
    check(error_of(lambda: s3.list_parts(Bucket=BUCKET, Key="mp/aborted.bin", UploadId=upload))
          == (404, "NoSuchUpload"), "an aborted upload is gone")
    check(error_of(lambda: s3.head_object(Bucket=BUCKET, Key="mp/aborted.bin"))[0] == 404, "and left no object")

    # Headers stored with a single PUT.
    s3.put_object(Bucket=BUCKET, Key="mp/meta.txt", Body=b"x", ContentType="text/csv", ContentEncoding="identity",
                  CacheControl="no-cache", ContentDisposition="inline", Metadata={"Owner": "me"})
    head = s3.head_object(Bucket=BUCKET, Key="mp/meta.txt")
    check((head.get("ContentType"), head.get("ContentEncoding"), head.get("CacheControl"),
           head.get("ContentDisposition"), head.get("Metadata")) ==
          ("text/csv", "identity", "no-cache", "inline", {"owner": "me"}), "stored headers: %r" % head)


def listings(base):
    s3 = client(base)
    keys = sorted(["tree/a", "tree/dir/1", "tree/dir/2", "tree/dir/sub/x", "tree/dir/sub/y", "tree/dir0",
                   "tree/e/f/g", "tree/e/i", "tree/z"] + ["tree/big/%04d" % i for i in range(1003)],
                  key=lambda k: k.encode())
    for key in keys[:9] + keys[-4:]:
        s3.put_object(Bucket=BUCKET, Key=key, Body=b"k")
    # The rest of the big folder in parallel requests (a thousand small puts).
    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda k: s3.put_object(Bucket=BUCKET, Key=k, Body=b"k"), keys[9:-4]))

    def expected(prefix, delimiter):
        out = []
        for key in keys:
            if not key.startswith(prefix):
                continue
            at = key.find(delimiter, len(prefix)) if delimiter else -1
            entry = key if at < 0 else key[:at + len(delimiter)]
            if not out or out[-1] != entry:
                out.append(entry)
        return out

    for operation in ("list_objects_v2", "list_objects"):
        for prefix, delimiter, size in [("tree/", "/", 1), ("tree/", "/", 2), ("tree/", "/", 1000), ("tree/", "", 1000),
                                        ("tree/", "", 300), ("tree/dir/", "/", 1), ("tree/e", "/", 1),
                                        ("tree/big/", "", 1000), ("tree/none/", "/", 10)]:
            what = "%s prefix %r delimiter %r page %d" % (operation, prefix, delimiter, size)
            try:
                entries, pages = [], 0
                args = {"Bucket": BUCKET, "Prefix": prefix, "PaginationConfig": {"PageSize": size}}
                if delimiter:
                    args["Delimiter"] = delimiter
                for page in s3.get_paginator(operation).paginate(**args):
                    pages += 1
                    entries += sorted([o["Key"] for o in page.get("Contents", [])] +
                                      [p["Prefix"] for p in page.get("CommonPrefixes", [])], key=lambda k: k.encode())
                    if pages > 2000:
                        break
                want = expected(prefix, delimiter)
                check(entries == want, "%s: %d entries, %d expected (%d pages)" % (what, len(entries), len(want), pages))
                check(pages == max(1, -(-len(want) // size)), "%s: %d pages" % (what, pages))
            except Exception as e:  # noqa: BLE001 - one case failing must not hide the next
                check(False, "%s: %s" % (what, e))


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
        work = tempfile.mkdtemp(prefix="velk-s3-files-")
        try:
            section("basics", basics, base)
            section("ranged reads", ranged_reads, base, work)
            section("multipart", multipart, base, work)
            section("listings", listings, base)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    finally:
        server.terminate()
        status = server.wait(timeout=30)
        shutil.rmtree(data, ignore_errors=True)
    check(status == 0, "velk-devserver stopped cleanly (exit status %s)" % status)
    print("S3 client test: %d checks, %d failed" % (checks[0], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
