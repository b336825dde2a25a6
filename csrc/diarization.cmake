# Speaker diarization: records, pipeline, segmentation and embedding models, clustering.
