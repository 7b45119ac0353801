// The user's files as the joiner sees them: a read-only file system of
// Blobs (File objects) for the module's POSIX calls.  A File is never
// loaded whole: reads are served from a window of WINDOW bytes read once
// with FileReaderSync, so the joiner's many small reads cost one browser
// read per window.  The files given at once are mounted as parts of one
// Blob made of them all, and the windows are taken across it: a browser's
// read costs about as much for a small file as for a window of several
// files, so a set of many small volumes is read in a few reads, not one or
// more a volume.  The worker may also hand in a window it had read ahead
// (hold).  At most two windows are held at a time, the memory of the
// texts however large they are.  (Runs in the module's scope, after
// the runtime: FS is its file system.)

var BLOBFS = {
  WINDOW: 16 * 1024 * 1024,
  HELD: 2,
  windows: [],  // {blob, start, bytes}, the last used first
  bytesRead: 0,  // read from Blobs so far, for the reading progress
  // Errno values of this runtime.
  ENOENT: 44,
  EPERM: 63,
  EINVAL: 28,

  // opts.blob: the Blob of the files; opts.files: [{name, start, size}],
  // each a file of the mounted directory, bytes [start, start + size) of it.
  mount: function(mount) {
    var root = BLOBFS.createNode(null, '/', 16384 | 365, null);  // a directory, r-x for all
    mount.opts.files.forEach(function(file) {
      // A regular file, r-- for all.
      BLOBFS.createNode(root, file.name, 32768 | 292, {blob: mount.opts.blob, start: file.start, size: file.size});
    });
    return root;
  },

  createNode: function(parent, name, mode, part) {
    var node = FS.createNode(parent, name, mode);
    node.node_ops = BLOBFS.node_ops;
    node.stream_ops = BLOBFS.stream_ops;
    node.timestamp = Date.now();
    if (part) {
      node.size = part.size;
      node.contents = part;
    } else {
      node.size = 4096;
      node.contents = {};
    }
    if (parent) parent.contents[name] = node;
    return node;
  },

  // The window that holds byte `position` of a Blob, read when none does.
  windowAt: function(blob, position) {
    for (var i = 0; i < BLOBFS.windows.length; ++i) {
      var held = BLOBFS.windows[i];
      if (held.blob === blob && position >= held.start && position < held.start + held.bytes.length) {
        if (i !== 0) {
          BLOBFS.windows.splice(i, 1);
          BLOBFS.windows.unshift(held);
        }
        return held;
      }
    }
    var end = Math.min(blob.size, position + BLOBFS.WINDOW);
    BLOBFS.hold(blob, position, new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(position, end))));
    return BLOBFS.windows[0];
  },

  // Holds bytes [start, start + bytes.length) of a Blob, read here or by
  // the worker, as the window used first.
  hold: function(blob, start, bytes) {
    BLOBFS.bytesRead += bytes.length;
    BLOBFS.windows.unshift({blob: blob, start: start, bytes: bytes});
    if (BLOBFS.windows.length > BLOBFS.HELD) BLOBFS.windows.pop();
  },

  // Forgets the windows of a Blob whose files go.
  forget: function(blob) {
    BLOBFS.windows = BLOBFS.windows.filter(function(held) { return held.blob !== blob; });
  },

  node_ops: {
    getattr: function(node) {
      var time = new Date(node.timestamp);
      return {dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0, size: node.size,
              atime: time, mtime: time, ctime: time, blksize: 4096, blocks: Math.ceil(node.size / 4096)};
    },
    setattr: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
    lookup: function() { throw new FS.ErrnoError(BLOBFS.ENOENT); },
    mknod: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
    rename: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
    unlink: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
    rmdir: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
    readdir: function(node) { return ['.', '..'].concat(Object.keys(node.contents)); },
    symlink: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
  },

  stream_ops: {
    read: function(stream, buffer, offset, length, position) {
      var part = stream.node.contents;
      var done = 0;
      while (done < length && position + done < part.size) {
        var window = BLOBFS.windowAt(part.blob, part.start + position + done);
        var from = part.start + position + done - window.start;
        // A window may run on into the next file of the Blob: never past this one's end.
        var count = Math.min(length - done, part.size - position - done, window.bytes.length - from);
        buffer.set(window.bytes.subarray(from, from + count), offset + done);
        done += count;
      }
      return done;
    },
    write: function() { throw new FS.ErrnoError(BLOBFS.EPERM); },
    llseek: function(stream, offset, whence) {
      var position = offset;
      if (whence === 1) position += stream.position;          // SEEK_CUR
      else if (whence === 2) position += stream.node.size;    // SEEK_END
      if (position < 0) throw new FS.ErrnoError(BLOBFS.EINVAL);
      return position;
    },
  },
};

Module['BLOBFS'] = BLOBFS;
Module['FS'] = FS;
Module['heapBytes'] = function() { return HEAPU8.length; };
